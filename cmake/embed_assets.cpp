// Build-time generator: turns the page's build output folder into a C++ source
// file holding every file as a byte array, with a lookup table by URL path.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

static std::string mime_for(const fs::path& p) {
  const std::string ext = p.extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".map" || ext == ".json") return "application/json";
  if (ext == ".png") return "image/png";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".ico") return "image/x-icon";
  return "application/octet-stream";
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: embed_assets <dist folder> <output.cpp>\n";
    return 2;
  }
  const fs::path root = argv[1];
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  if (std::none_of(files.begin(), files.end(),
                   [](const fs::path& p) { return p.filename() == "index.html"; })) {
    std::cerr << "embed_assets: index.html missing in " << root << "\n";
    return 1;
  }
  std::string out =
      "// Generated from the page's build output. Do not edit.\n#include "
      "\"shell/page_assets.h\"\n\nnamespace veltra::shell {\nnamespace {\n";
  std::string table;
  for (size_t i = 0; i < files.size(); ++i) {
    std::ifstream in(files[i], std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    out += "const unsigned char kData" + std::to_string(i) + "[] = {";
    for (size_t j = 0; j < bytes.size(); ++j) {
      if (j % 24 == 0) out += "\n";
      out += std::to_string(bytes[j]);
      out += ',';
    }
    if (bytes.empty()) out += "0";
    out += "\n};\n";
    std::string url = "/";
    url += fs::relative(files[i], root).generic_string();
    table += "    {\"" + url + "\", \"" + mime_for(files[i]) + "\", {kData" + std::to_string(i) +
             ", " + std::to_string(bytes.size()) + "}},\n";
  }
  out += "const PageAsset kAssets[] = {\n" + table + "};\n}  // namespace\n\n";
  out +=
      "std::span<const PageAsset> page_assets() { return kAssets; }\n\n}  // namespace "
      "veltra::shell\n";
  const fs::path tmp = std::string(argv[2]) + ".tmp";
  {
    std::ofstream o(tmp, std::ios::binary);
    o << out;
    if (!o) return 1;
  }
  fs::rename(tmp, argv[2]);
  return 0;
}
