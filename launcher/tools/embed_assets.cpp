// Build-time generator: compresses the page files with brotli and decodes the window icon to
// RGBA, writing both as a C++ source file that defines launcher::embedded_assets().
//
//   embed_assets <output.cpp> <page-root> <icon.ico> <file>...
//
// Each file is stored under its path relative to <page-root>, with a leading "/". A missing
// icon file is not an error (the program then has no window icon); a broken one is.

#include <brotli/encode.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kIconSide = 256;

[[noreturn]] void die(const std::string& message) {
  std::cerr << "embed_assets: " << message << "\n";
  std::exit(1);
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot open " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool is_text(const std::string& path) {
  for (const char* ext : {".html", ".css", ".js", ".json", ".svg", ".txt"}) {
    if (path.ends_with(ext)) return true;
  }
  return false;
}

Bytes compress(const Bytes& input, bool text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
  if (size == 0) size = input.size() + 1024;
  Bytes out(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                             text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, input.size(),
                             input.data(), &size, out.data())) {
    die("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::uint32_t read_le(const Bytes& data, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | data[at + i];
  return value;
}

// An icon file is a directory of images; the 256 x 256 one (stored with size bytes 0, 0) must
// be a PNG, which is decoded to 8-bit RGBA.
Bytes decode_icon(const fs::path& path) {
  Bytes ico = read_file(path);
  if (ico.size() < 6 || read_le(ico, 0, 2) != 0 || read_le(ico, 2, 2) != 1) {
    die(path.string() + ": not an icon file");
  }
  std::uint32_t count = read_le(ico, 4, 2);
  if (ico.size() < 6 + 16 * static_cast<std::size_t>(count)) die(path.string() + ": truncated");
  for (std::uint32_t i = 0; i < count; ++i) {
    std::size_t entry = 6 + 16 * static_cast<std::size_t>(i);
    if (ico[entry] != 0 || ico[entry + 1] != 0) continue;
    std::uint32_t size = read_le(ico, entry + 8, 4);
    std::uint32_t offset = read_le(ico, entry + 12, 4);
    if (offset > ico.size() || size > ico.size() - offset) die(path.string() + ": bad entry");

    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, ico.data() + offset, size)) {
      die(path.string() + ": the 256 x 256 image is not a PNG: " + image.message);
    }
    if (image.width != kIconSide || image.height != kIconSide) {
      png_image_free(&image);
      die(path.string() + ": the PNG image is not 256 x 256");
    }
    image.format = PNG_FORMAT_RGBA;
    Bytes rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
      die(path.string() + ": PNG decoding failed: " + image.message);
    }
    return rgba;
  }
  die(path.string() + ": no 256 x 256 image");
}

void write_array(std::ostream& out, const std::string& name, const Bytes& data) {
  out << "const std::uint8_t " << name << "[] = {";
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i % 24 == 0) out << "\n";
    out << static_cast<unsigned>(data[i]) << ',';
  }
  if (data.empty()) out << "0";
  out << "\n};\n";
}

std::string c_literal(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) die("usage: embed_assets <output.cpp> <page-root> <icon.ico> <file>...");
  fs::path output = argv[1];
  fs::path root = fs::absolute(argv[2]).lexically_normal();
  fs::path icon_path = argv[3];

  struct Entry {
    std::string path;
    Bytes compressed;
  };
  std::vector<Entry> entries;
  for (int i = 4; i < argc; ++i) {
    fs::path file = fs::absolute(argv[i]).lexically_normal();
    fs::path relative = file.lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..") {
      die(file.string() + " is not inside " + root.string());
    }
    std::string key = "/" + relative.generic_string();
    entries.push_back({key, compress(read_file(file), is_text(key))});
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.path < b.path; });

  std::optional<Bytes> icon;
  if (fs::exists(icon_path)) {
    icon = decode_icon(icon_path);
  } else {
    std::cerr << "embed_assets: warning: " << icon_path.string()
              << " does not exist; the window gets no icon\n";
  }

  std::ostringstream out;
  out << "// Generated by embed_assets from " << root.generic_string() << "; do not edit.\n"
      << "#include <cstdint>\n\n#include \"embedded_assets.h\"\n\nnamespace {\n\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out << "// " << entries[i].path << "\n";
    write_array(out, "kFile" + std::to_string(i), entries[i].compressed);
  }
  if (icon) write_array(out, "kIconRgba", *icon);
  if (!entries.empty()) {
    out << "\nconst shell::EmbeddedAsset kFiles[] = {\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      out << "    {" << c_literal(entries[i].path) << ", kFile" << i << "},\n";
    }
    out << "};\n";
  }
  out << "\n}  // namespace\n\nnamespace launcher {\n\n"
      << "const shell::EmbeddedAssets& embedded_assets() {\n"
      << "  static const shell::EmbeddedAssets assets{\n"
      << "      " << (entries.empty() ? "{}" : "kFiles") << ",\n"
      << "      "
      << (icon ? "shell::Icon{" + std::to_string(kIconSide) + ", " + std::to_string(kIconSide) +
                     ", kIconRgba}"
               : std::string("std::nullopt"))
      << "};\n  return assets;\n}\n\n}  // namespace launcher\n";

  std::string text = out.str();
  fs::create_directories(output.parent_path());
  std::ofstream file(output, std::ios::binary | std::ios::trunc);
  file << text;
  if (!file.flush()) die("cannot write " + output.string());
  return 0;
}
