// Writing PNG files without an image library, so that tests on both systems can make templates,
// and reading back a chunk of one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace test {

// A minimal PNG writer (stored deflate blocks), so the test needs no image library: the module
// must read what any encoder writes.
class Png {
public:
    // channels: 1 grey, 3 RGB, 4 RGBA; `pixels` in that order, rows top-down.
    static bool write(const std::filesystem::path& path, int w, int h, int channels,
                      const std::vector<std::uint8_t>& pixels) {
        std::vector<std::uint8_t> raw;
        for (int y = 0; y < h; ++y) {
            raw.push_back(0);  // no filter
            const auto row = pixels.begin() + static_cast<long>(y) * w * channels;
            raw.insert(raw.end(), row, row + static_cast<long>(w) * channels);
        }
        // The zlib header: 0x78 means deflate with a 32 KiB window, and 0x01 makes the pair,
        // 0x7801 = 30721, a multiple of 31 as zlib requires.
        std::vector<std::uint8_t> z = {0x78, 0x01};
        // A stored block's length field has 16 bits, so 70000 raw bytes become blocks of 65535 and
        // 4465. The `pos == 0` test lets empty input still produce one final block of length 0,
        // and the break then ends the loop.
        for (size_t pos = 0; pos < raw.size() || pos == 0;) {
            const size_t n = std::min<size_t>(65535, raw.size() - pos);
            z.push_back(pos + n == raw.size() ? 1 : 0);
            // Length and its complement go low byte first, unlike the big-endian numbers put32
            // writes.
            z.push_back(n & 0xff), z.push_back(n >> 8), z.push_back(~n & 0xff), z.push_back((~n >> 8) & 0xff);
            z.insert(z.end(), raw.begin() + static_cast<long>(pos), raw.begin() + static_cast<long>(pos + n));
            pos += n;
            if (n == 0) break;
        }
        // Adler-32 of the uncompressed rows, filter bytes included. The order matters, as b adds
        // the a just updated: a single byte 5 gives a = 6, b = 6 and the checksum 0x00060006.
        std::uint32_t a = 1, b = 0;
        for (std::uint8_t v : raw) a = (a + v) % 65521, b = (b + a) % 65521;
        put32(z, (b << 16) | a);

        const int colour_type = channels == 1 ? 0 : channels == 3 ? 2 : 6;
        std::vector<std::uint8_t> header;
        put32(header, static_cast<std::uint32_t>(w));
        put32(header, static_cast<std::uint32_t>(h));
        // Eight bits per channel, the colour type, then deflate, the standard filter method and no
        // interlacing.
        header.insert(header.end(), {8, static_cast<std::uint8_t>(colour_type), 0, 0, 0});

        std::vector<std::uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        chunk(file, "IHDR", header);
        chunk(file, "IDAT", z);
        chunk(file, "IEND", {});
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        return static_cast<bool>(out.flush());
    }

    // The data of the file's first chunk of that type (as "pHYs"), or none.
    static std::optional<std::vector<std::uint8_t>> chunk_data(const std::filesystem::path& path, const char* type) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // Starts after the 8-byte signature. Length, type and CRC take 12 bytes beside the data,
        // so this bound covers the header reads and keeps the subtraction below from wrapping.
        for (std::size_t at = 8; at + 12 <= file.size();) {
            const std::size_t length = std::size_t(file[at]) << 24 | std::size_t(file[at + 1]) << 16 |
                                       std::size_t(file[at + 2]) << 8 | file[at + 3];
            // A chunk that claims more data than the file has left ends the search with no result.
            if (length > file.size() - at - 12) break;
            if (std::equal(type, type + 4, file.begin() + static_cast<long>(at + 4)))
                return std::vector<std::uint8_t>(file.begin() + static_cast<long>(at + 8),
                                                 file.begin() + static_cast<long>(at + 8 + length));
            at += 12 + length;
        }
        return std::nullopt;
    }

private:
    static void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
        for (int shift = 24; shift >= 0; shift -= 8) v.push_back(static_cast<std::uint8_t>(x >> shift));
    }
    static void chunk(std::vector<std::uint8_t>& file, const char* type, const std::vector<std::uint8_t>& data) {
        put32(file, static_cast<std::uint32_t>(data.size()));
        std::vector<std::uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        // The CRC covers type and data but not the length. In the inner loop, `0u - (crc & 1u)` is
        // all ones when the low bit is set and zero otherwise, so the polynomial is applied
        // without a branch.
        std::uint32_t crc = 0xffffffffu;
        for (std::uint8_t v : body) {
            crc ^= v;
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        file.insert(file.end(), body.begin(), body.end());
        put32(file, ~crc);
    }
};

}  // namespace test
