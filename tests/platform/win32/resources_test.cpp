// Reads the resources of the built brelvane_helpdesk.exe back the way Windows
// does: the version resource, the manifest and the icon group.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "veltra_version.h"

#ifndef VELTRA_EXE_PATH
#error "VELTRA_EXE_PATH must name the built executable"
#endif

namespace {

// Widens byte by byte, which is correct only for an ASCII path.
std::wstring exe_path() {
  const std::string narrow = VELTRA_EXE_PATH;
  return std::wstring(narrow.begin(), narrow.end());
}

// Opens the built executable for each test and hands out its resources as views into the mapping.
class ExecutableResources : public ::testing::Test {
 protected:
  void SetUp() override {
    // Mapped as data only: none of the executable's code runs and its imports are not loaded.
    module_ = LoadLibraryExW(exe_path().c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << "error " << GetLastError();
  }
  void TearDown() override {
    // Tear-down runs even when the assertion in SetUp failed, and module_ is null then.
    if (module_ != nullptr) FreeLibrary(module_);
  }
  // The view points into the mapped module, so it must not be used after tear-down. A resource
  // that is not found gives an empty view.
  std::string_view resource(LPCWSTR type, LPCWSTR name) const {
    HRSRC found = FindResourceW(module_, name, type);
    if (found == nullptr) return {};
    HGLOBAL loaded = LoadResource(module_, found);
    return {static_cast<const char*>(LockResource(loaded)), SizeofResource(module_, found)};
  }
  HMODULE module_ = nullptr;
};

// Looks up one text in the 040904B0 block: language 0409 is US English, and 04B0 is 1200 in
// hexadecimal, the Unicode code page. A missing entry gives an empty string, which then fails the
// comparison in the caller.
std::wstring version_string(const std::vector<char>& info, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueW(info.data(), key.c_str(), &value, &length) || length == 0) return {};
  return std::wstring(static_cast<const wchar_t*>(value));
}

TEST(ExecutableVersion, NamesTheProductItsMakerAndVersion) {
  const std::wstring path = exe_path();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The pointer returned leads into info, so that buffer must stay alive and unchanged while fixed
  // is in use.
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // The major number is in the high word and the minor in the low one. MAKELONG takes the low word
  // first, so MAKELONG(5, 0) is 0x00000005, version 0.5.
  EXPECT_EQ(fixed->dwFileVersionMS, DWORD{MAKELONG(5, 0)});  // 0.5
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);                     // .0.0
  EXPECT_EQ(fixed->dwProductVersionMS, DWORD{MAKELONG(5, 0)});
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);

  struct Case {
    const wchar_t* name;
    const wchar_t* value;
  };
  // The version texts name the commit the executable was built from.
  const std::string narrow = VELTRA_VERSION ".0 (" VELTRA_COMMIT ")";
  // The cases below keep pointers into this string, so it has to outlive the loop.
  const std::wstring version(narrow.begin(), narrow.end());
  for (const Case& c :
       {Case{L"CompanyName", L"Brelvane"},
        Case{L"FileDescription", L"Brelvane Helpdesk - assistenza remota"},
        Case{L"ProductName", L"Brelvane Helpdesk"}, Case{L"FileVersion", version.c_str()},
        Case{L"ProductVersion", version.c_str()}, Case{L"InternalName", L"brelvane_helpdesk"},
        Case{L"OriginalFilename", L"brelvane_helpdesk.exe"}}) {
    const std::wstring value = version_string(info, c.name);
    EXPECT_EQ(value, c.value) << std::string(c.name, c.name + wcslen(c.name));
    // The address the executable was built for is not among its details.
    EXPECT_EQ(value.find(L"wss:"), std::wstring::npos);
    EXPECT_EQ(value.find(L"ws:"), std::wstring::npos);
  }
}

TEST_F(ExecutableResources, ManifestAsksForCommonControls6AndNothingElse) {
  // Windows takes an executable's own manifest from resource number 1.
  const std::string_view manifest = resource(RT_MANIFEST, MAKEINTRESOURCEW(1));
  ASSERT_FALSE(manifest.empty());
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
            std::string_view::npos);
  // DPI awareness is absent here because prepare_process sets it at run time.
  for (std::string_view absent : {"requestedExecutionLevel", "dpiAware", "supportedOS"})
    EXPECT_EQ(manifest.find(absent), std::string_view::npos) << absent;
}

#pragma pack(push, 2)
// One entry of the icon group as stored in the file: 4 + 2 * 2 + 4 + 2 = 14 bytes. Default
// alignment would pad it to 16, and every entry after the first would be read from the wrong
// place.
struct IconDirEntry {
  BYTE width, height, colors, reserved;
  WORD planes, bits;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST_F(ExecutableResources, IconGroupHoldsSixSizesThatLoad) {
  const std::string_view group = resource(RT_GROUP_ICON, MAKEINTRESOURCEW(1));
  ASSERT_GE(group.size(), 6u);
  // The group starts with three 16-bit fields, the last of which, at offset 4, is the number of
  // images.
  const WORD count = *reinterpret_cast<const WORD*>(group.data() + 4);
  ASSERT_EQ(count, 6);
  // Six entries need 6 + 6 * 14 = 90 bytes; checking this first keeps the loop inside the
  // resource.
  ASSERT_GE(group.size(), 6 + count * sizeof(IconDirEntry));
  std::vector<int> sizes;
  for (WORD n = 0; n < count; ++n) {
    const auto* entry =
        reinterpret_cast<const IconDirEntry*>(group.data() + 6 + n * sizeof(IconDirEntry));
    // The width is a single byte, so 256 does not fit and is stored as 0.
    sizes.push_back(entry->width == 0 ? 256 : entry->width);
    EXPECT_EQ(entry->bits, 32);
  }
  // The comparison covers order as well, so the images must be listed from smallest to largest.
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));

  // Windows picks and decodes an image of the group at each of these sizes.
  for (int size : {16, 32, 48, 256}) {
    HICON icon = static_cast<HICON>(
        LoadImageW(module_, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
    EXPECT_NE(icon, nullptr) << size;
    // Loaded without LR_SHARED, each icon belongs to the test and must be destroyed.
    if (icon != nullptr) DestroyIcon(icon);
  }
}

}  // namespace
