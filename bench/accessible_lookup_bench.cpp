// One lookup of the messenger's controls in its accessibility tree, as a run makes it: all its
// showing elements, or those of one role, each with its name, role, id, extents and actions.
// Against the GTK stand-in (a handful of controls), the GTK 4 stand-in and gtk3-widget-factory
// (about 260 nodes), started by bench/accessible_lookup.sh on a desktop and accessibility bus of
// its own, which passes their processes and titles in SA_BENCH_STANDIN, SA_BENCH_GTK4 and
// SA_BENCH_FACTORY ("PID TITLE").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/accessibility.hpp"

namespace {

struct Window {
    sa::platform::ProcessId pid = 0;
    std::string title;
};

std::optional<Window> window_from(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr) return std::nullopt;
    std::istringstream in(value);
    Window w;
    if (!(in >> w.pid)) return std::nullopt;
    std::getline(in >> std::ws, w.title);
    return w;
}

// The program joins the tree a moment after its window shows.
bool wait_until_reached(const Window& w, std::string& why) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        const auto e = sa::platform::accessible_elements(w.pid, w.title, std::nullopt);
        if (e.reached && e.elements.size() > 1) return true;
        why = e.error;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

// The window the script named in the variable, once its tree answers; none, with the case
// skipped, otherwise.
std::optional<Window> reached_window(benchmark::State& state, const char* variable) {
    auto w = window_from(variable);
    if (!w) {
        state.SkipWithError((std::string(variable) + " is not set: run bench/accessible_lookup.sh").c_str());
        return std::nullopt;
    }
    std::string why;
    if (!wait_until_reached(*w, why)) {
        state.SkipWithError(("the tree is not reached: " + why).c_str());
        return std::nullopt;
    }
    return w;
}

// A name a target would give: the last named button of the window, the farthest in tree order.
std::optional<std::string> a_button_name(const Window& w) {
    std::optional<std::string> name;
    for (const auto& e : sa::platform::accessible_elements(w.pid, w.title, std::string("button")).elements)
        if (!e.name.empty()) name = e.name;
    return name;
}

void lookup(benchmark::State& state, const char* variable, std::optional<std::string> role, bool tree,
            bool by_name = false) {
    const auto w = reached_window(state, variable);
    if (!w) return;
    std::optional<std::string> name;
    if (by_name && !(name = a_button_name(*w))) {
        state.SkipWithError("no named button");
        return;
    }
    std::size_t found = 0, with_extents = 0;
    for (auto _ : state) {
        const auto e = tree ? sa::platform::accessible_tree(w->pid, w->title)
                            : sa::platform::accessible_elements(w->pid, w->title, role, name);
        if (!e.reached) {
            state.SkipWithError(e.error.c_str());
            return;
        }
        found = e.elements.size();
        with_extents = 0;
        for (const auto& a : e.elements) with_extents += a.extents.width > 0 ? 1 : 0;
        benchmark::DoNotOptimize(found);
    }
    state.counters["elements"] = static_cast<double>(found);
    state.counters["with_extents"] = static_cast<double>(with_extents);
}

// The three lookups of a run whose targets are the stand-ins' controls by role and name.
void run_lookups(benchmark::State& state, const char* variable) {
    const auto w = reached_window(state, variable);
    if (!w) return;
    const std::pair<const char*, const char*> targets[] = {
        {"button", "Set a status"}, {"text", "Status"}, {"button", "Save"}};
    for (auto _ : state) {
        for (const auto& [role, name] : targets) {
            const auto e = sa::platform::accessible_elements(w->pid, w->title, std::string(role), std::string(name));
            if (!e.reached || e.elements.size() < 2) {
                state.SkipWithError(("not found: " + std::string(name) + " " + e.error).c_str());
                return;
            }
        }
    }
}

void BM_StandinThreeTargets(benchmark::State& s) { run_lookups(s, "SA_BENCH_STANDIN"); }
void BM_Gtk4ThreeTargets(benchmark::State& s) { run_lookups(s, "SA_BENCH_GTK4"); }
void BM_Gtk4All(benchmark::State& s) { lookup(s, "SA_BENCH_GTK4", std::nullopt, false); }
void BM_StandinAll(benchmark::State& s) { lookup(s, "SA_BENCH_STANDIN", std::nullopt, false); }
void BM_StandinButtons(benchmark::State& s) { lookup(s, "SA_BENCH_STANDIN", "button", false); }
void BM_FactoryAll(benchmark::State& s) { lookup(s, "SA_BENCH_FACTORY", std::nullopt, false); }
void BM_FactoryButtons(benchmark::State& s) { lookup(s, "SA_BENCH_FACTORY", "button", false); }
void BM_FactoryText(benchmark::State& s) { lookup(s, "SA_BENCH_FACTORY", "text", false); }
// A target given by its name alone, and by its role and name.
void BM_FactoryByName(benchmark::State& s) { lookup(s, "SA_BENCH_FACTORY", std::nullopt, false, true); }
void BM_FactoryByRoleAndName(benchmark::State& s) { lookup(s, "SA_BENCH_FACTORY", "button", false, true); }
// The setup tool's listing: every node, showing or not.
void BM_FactoryTree(benchmark::State& s) { lookup(s, "SA_BENCH_FACTORY", std::nullopt, true); }

BENCHMARK(BM_StandinAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StandinThreeTargets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gtk4All)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gtk4ThreeTargets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StandinButtons)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FactoryAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FactoryButtons)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FactoryText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FactoryByName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FactoryByRoleAndName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FactoryTree)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
