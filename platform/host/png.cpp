// PNG files through libpng's simplified interface.

#include "host/image.h"

#include <png.h>

#include <cstring>

namespace host {

bool write_png(const std::string &path, const Image &image, std::string *error) {
    // libpng takes width * height * 3 bytes from the buffer without knowing its size, so the pixel
    // count must match exactly.
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * image.height) {
        if (error)
            *error = "empty or inconsistent image";
        return false;
    }
    // Each 0xRRGGBB pixel becomes three bytes in the order red, green, blue: 0x123456 gives 0x12,
    // 0x34, 0x56. Bits above the low 24 are dropped.
    std::vector<png_byte> rgb(image.pixels.size() * 3);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        const std::uint32_t p = image.pixels[i];
        rgb[i * 3] = static_cast<png_byte>(p >> 16);
        rgb[i * 3 + 1] = static_cast<png_byte>(p >> 8);
        rgb[i * 3 + 2] = static_cast<png_byte>(p);
    }
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(image.width);
    img.height = static_cast<png_uint_32>(image.height);
    img.format = PNG_FORMAT_RGB;
    const bool ok = png_image_write_to_file(&img, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
    if (!ok && error)
        *error = img.message;
    png_image_free(&img);
    return ok;
}

// *out is assigned only after the whole image has been decoded, so a failed read leaves it alone.
bool read_png(const std::string &path, Image *out, std::string *error) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) {
        if (error)
            *error = img.message;
        png_image_free(&img);
        return false;
    }
    // The format must be set between the two read calls: PNG_IMAGE_SIZE depends on it, and libpng
    // converts grey, palette and 16-bit files to it. Transparent parts are blended onto the zeroed
    // buffer, so they come out over black.
    img.format = PNG_FORMAT_RGB;
    std::vector<png_byte> rgb(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr)) {
        if (error)
            *error = img.message;
        png_image_free(&img);
        return false;
    }
    Image result(static_cast<int>(img.width), static_cast<int>(img.height));
    for (std::size_t i = 0; i < result.pixels.size(); ++i)
        result.pixels[i] = static_cast<std::uint32_t>(rgb[i * 3]) << 16 |
                           static_cast<std::uint32_t>(rgb[i * 3 + 1]) << 8 | rgb[i * 3 + 2];
    png_image_free(&img);
    *out = std::move(result);
    return true;
}

} // namespace host

namespace host {

// Pixel i maps to pixel i, so frame.pixels may hold no more than width * height entries.
Image to_rgb(const Image565 &frame) {
    Image img(frame.width, frame.height);
    for (std::size_t i = 0; i < frame.pixels.size(); ++i)
        img.pixels[i] = rgb_of_565(frame.pixels[i]);
    return img;
}

} // namespace host
