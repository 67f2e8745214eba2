# Installs the Debian packages named as arguments that are not installed yet.
# Sourced by the other scripts; runs apt-get only when something is missing.
install_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

BUILD_PACKAGES=(g++ cmake ninja-build nlohmann-json3-dev libx11-dev libxtst-dev libxext-dev libxrandr-dev
  libxinerama-dev libxi-dev libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev libatspi2.0-dev)
TEST_PACKAGES=(clang-format googletest libgtest-dev libgmock-dev iproute2 util-linux xvfb xauth openbox wmctrl x11-xkb-utils
  libgtk-3-dev xclip python3-jsonschema weston xwayland desktop-file-utils x11-utils libglib2.0-bin systemd
  at-spi2-core dbus python3-pyqt5 python3-gi gir1.2-gtk-4.0 qtwayland5 qt5-gtk-platformtheme chromium xdotool x11-xserver-utils
  xserver-xorg-core xserver-xorg-video-dummy libgtk2.0-dev libgail-common libatk-adaptor)
# The whole-run benchmarks' messengers: zenity's dialog (its controls found through the
# accessibility tree, its session bus and xprop) and a full-screen viewer in Python's GTK.
BENCH_PACKAGES=(libbenchmark-dev jq time xvfb xauth openbox wmctrl gtk-3-examples zenity xdotool x11-utils
  dbus at-spi2-core python3-gi python3-gi-cairo gir1.2-gtk-3.0 gir1.2-atspi-2.0)
# Xorg's dummy driver and xrandr stage the two monitors of tests/windows/two_monitors.sh.
WINDOWS_PACKAGES=(cmake ninja-build nlohmann-json3-dev googletest g++-mingw-w64-x86-64-posix
  gcc-mingw-w64-x86-64-posix wine wine64 xvfb xauth openbox wmctrl iproute2 xserver-xorg-core
  xserver-xorg-video-dummy x11-xserver-utils)
# The demo's status text has an emoji: without a colour emoji font GTK draws it as a box.
DEMO_PACKAGES=(fonts-noto-color-emoji)
# clang's libFuzzer and sanitizer runtimes are in libclang-rt-dev; llvm brings llvm-symbolizer
# for readable stack traces in the findings.
FUZZ_PACKAGES=(clang libclang-rt-dev llvm)
