// X images in memory, laid out as an X server sends them, turned into BGRA rows. The expected
// pixels are written out by hand from the colours each image was made of.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/pixels.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Case {
    const char* name;
    int width, height;
    int depth, bits_per_pixel, bytes_per_line;
    int byte_order;  // of a pixel value's bytes; for 1-bit pixels also the order of the bits
    unsigned long red_mask, green_mask, blue_mask;
    Bytes data;
    bool indexed;
    std::vector<XColor> colours;  // by pixel value, for an indexed visual
    Bytes bgra;
};

XColor colour(unsigned short r, unsigned short g, unsigned short b) {
    XColor c{};
    c.red = r;
    c.green = g;
    c.blue = b;
    return c;
}

std::string hex(const Bytes& bytes, int width) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) out += i % (static_cast<std::size_t>(width) * 4) == 0 ? " / " : i % 4 == 0 ? " " : "";
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

const unsigned long rgb888[] = {0xff0000, 0x00ff00, 0x0000ff};

const std::vector<Case> cases = {
    // Rows of 2 pixels and 4 bytes of padding; the fourth byte of each pixel is left undefined
    // by the server, and so is the padding.
    {"32_bit_in_host_order_padded_rows",
     2,
     2,
     24,
     32,
     12,
     LSBFirst,
     rgb888[0],
     rgb888[1],
     rgb888[2],
     {0x56, 0x34, 0x12, 0xab, 0x80, 0x00, 0xff, 0x00, 0xee, 0xee, 0xee, 0xee,  //
      0x03, 0x02, 0x01, 0xff, 0x00, 0x00, 0x00, 0x7f, 0xdd, 0xdd, 0xdd, 0xdd},
     false,
     {},
     {0x56, 0x34, 0x12, 0xff, 0x80, 0x00, 0xff, 0xff, 0x03, 0x02, 0x01, 0xff, 0x00, 0x00, 0x00, 0xff}},
    {"32_bit_most_significant_byte_first",
     2,
     2,
     24,
     32,
     12,
     MSBFirst,
     rgb888[0],
     rgb888[1],
     rgb888[2],
     {0xab, 0x12, 0x34, 0x56, 0x00, 0xff, 0x00, 0x80, 0xee, 0xee, 0xee, 0xee,  //
      0xff, 0x01, 0x02, 0x03, 0x7f, 0x00, 0x00, 0x00, 0xdd, 0xdd, 0xdd, 0xdd},
     false,
     {},
     {0x56, 0x34, 0x12, 0xff, 0x80, 0x00, 0xff, 0xff, 0x03, 0x02, 0x01, 0xff, 0x00, 0x00, 0x00, 0xff}},
    // Red in the low byte: in memory red, green, blue, padding.
    {"32_bit_red_in_the_low_byte",
     2,
     1,
     24,
     32,
     8,
     LSBFirst,
     0x0000ff,
     0x00ff00,
     0xff0000,
     {0x12, 0x34, 0x56, 0x00, 0xff, 0x00, 0x80, 0x00},
     false,
     {},
     {0x56, 0x34, 0x12, 0xff, 0x80, 0x00, 0xff, 0xff}},
    // Ten bits a channel: (1023, 341, 0), (0, 682, 341), (682, 0, 1023) with the two bits above
    // the depth set.
    {"30_bit_ten_bits_a_channel",
     3,
     1,
     30,
     32,
     12,
     LSBFirst,
     0x3ff00000,
     0x000ffc00,
     0x000003ff,
     {0x00, 0x54, 0xf5, 0x3f, 0x55, 0xa9, 0x0a, 0x00, 0xff, 0x03, 0xa0, 0xea},
     false,
     {},
     {0x00, 0x55, 0xff, 0xff, 0x55, 0xaa, 0x00, 0xff, 0xff, 0x00, 0xaa, 0xff}},
    // 5-6-5: red, green, blue, then (10, 21, 15), black and white; 3 pixels in rows of 8 bytes.
    {"16_bit_565_odd_width",
     3,
     2,
     16,
     16,
     8,
     LSBFirst,
     0xf800,
     0x07e0,
     0x001f,
     {0x00, 0xf8, 0xe0, 0x07, 0x1f, 0x00, 0x99, 0x99, 0xaf, 0x52, 0x00, 0x00, 0xff, 0xff, 0x99, 0x99},
     false,
     {},
     {0x00, 0x00, 0xff, 0xff, 0x00, 0xff, 0x00, 0xff, 0xff, 0x00, 0x00, 0xff,  //
      0x7b, 0x55, 0x52, 0xff, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff}},
    {"16_bit_565_most_significant_byte_first",
     3,
     2,
     16,
     16,
     8,
     MSBFirst,
     0xf800,
     0x07e0,
     0x001f,
     {0xf8, 0x00, 0x07, 0xe0, 0x00, 0x1f, 0x99, 0x99, 0x52, 0xaf, 0x00, 0x00, 0xff, 0xff, 0x99, 0x99},
     false,
     {},
     {0x00, 0x00, 0xff, 0xff, 0x00, 0xff, 0x00, 0xff, 0xff, 0x00, 0x00, 0xff,  //
      0x7b, 0x55, 0x52, 0xff, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff}},
    // 5-5-5 in 16 bits: (31, 10, 5), and (5, 15, 10) with the unused top bit set.
    {"15_bit_555",
     2,
     1,
     15,
     16,
     4,
     LSBFirst,
     0x7c00,
     0x03e0,
     0x001f,
     {0x45, 0x7d, 0xea, 0x95},
     false,
     {},
     {0x29, 0x52, 0xff, 0xff, 0x52, 0x7b, 0x29, 0xff}},
    // Three bytes a pixel, rows padded to 8 bytes.
    {"24_bit_packed",
     2,
     1,
     24,
     24,
     8,
     LSBFirst,
     rgb888[0],
     rgb888[1],
     rgb888[2],
     {0x56, 0x34, 0x12, 0x00, 0x80, 0xff, 0x77, 0x77},
     false,
     {},
     {0x56, 0x34, 0x12, 0xff, 0x00, 0x80, 0xff, 0xff}},
    {"24_bit_packed_most_significant_byte_first",
     2,
     1,
     24,
     24,
     8,
     MSBFirst,
     rgb888[0],
     rgb888[1],
     rgb888[2],
     {0x12, 0x34, 0x56, 0xff, 0x80, 0x00, 0x77, 0x77},
     false,
     {},
     {0x56, 0x34, 0x12, 0xff, 0x00, 0x80, 0xff, 0xff}},
    // A colour table's 16-bit channels give their high bytes; a pixel past the table is black.
    {"8_bit_indexed",
     4,
     1,
     8,
     8,
     4,
     LSBFirst,
     0,
     0,
     0,
     {2, 0, 1, 200},
     true,
     {colour(0xffff, 0x8000, 0x0000), colour(0x0000, 0x12ff, 0xfe01), colour(0x4000, 0x4000, 0x4000)},
     {0x40, 0x40, 0x40, 0xff, 0x00, 0x80, 0xff, 0xff, 0xfe, 0x12, 0x00, 0xff, 0x00, 0x00, 0x00, 0xff}},
    // A monochrome screen: pixels 1 0 0 0 0 0 0 0 1 1 in either bit order.
    {"1_bit_least_significant_bit_first",
     10,
     1,
     1,
     1,
     2,
     LSBFirst,
     0,
     0,
     0,
     {0x01, 0x03},
     true,
     {colour(0, 0, 0), colour(0xffff, 0xffff, 0xffff)},
     {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0xff, 0, 0, 0, 0xff, 0,    0,    0,    0xff, 0,    0,    0,    0xff,  //
      0,    0,    0,    0xff, 0, 0, 0, 0xff, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
    {"1_bit_most_significant_bit_first",
     10,
     1,
     1,
     1,
     2,
     MSBFirst,
     0,
     0,
     0,
     {0x80, 0xc0},
     true,
     {colour(0, 0, 0), colour(0xffff, 0xffff, 0xffff)},
     {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0xff, 0, 0, 0, 0xff, 0,    0,    0,    0xff, 0,    0,    0,    0xff,  //
      0,    0,    0,    0xff, 0, 0, 0, 0xff, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
};

TEST(Pixels, ImagesOfEveryLayoutBecomeBgraRows) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data = c.data;
        XImage image{};
        image.width = c.width;
        image.height = c.height;
        image.format = ZPixmap;
        image.data = reinterpret_cast<char*>(data.data());
        image.byte_order = c.byte_order;
        image.bitmap_unit = 8;
        image.bitmap_bit_order = c.byte_order;
        image.bitmap_pad = 8;
        image.depth = c.depth;
        image.bytes_per_line = c.bytes_per_line;
        image.bits_per_pixel = c.bits_per_pixel;
        image.red_mask = c.red_mask;
        image.green_mask = c.green_mask;
        image.blue_mask = c.blue_mask;
        ASSERT_NE(XInitImage(&image), 0);
        ASSERT_EQ(c.data.size(), static_cast<std::size_t>(c.bytes_per_line) * c.height);
        ASSERT_EQ(c.bgra.size(), static_cast<std::size_t>(c.width) * c.height * 4);

        const sa::platform::ScreenImage out = sa::platform::x11::to_bgra(image, c.indexed ? &c.colours : nullptr);
        EXPECT_EQ(out.width, c.width);
        EXPECT_EQ(out.height, c.height);
        EXPECT_EQ(out.origin_x, 0);
        EXPECT_EQ(out.origin_y, 0);
        EXPECT_EQ(hex(out.bgra, c.width), hex(c.bgra, c.width));
        EXPECT_EQ(data, c.data) << "the image itself is left as it was";
    }
}

}  // namespace
