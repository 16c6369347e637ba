// The file store on Windows: names reach the file system exactly as UTF-16,
// creation is exclusive, other programs may read and delete a file while it
// is received, and every end but a complete one removes the file.
#include <windows.h>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <random>
#include <string>
#include <vector>

#include "common/base64.h"
#include "platform/download_folder.h"
#include "platform/received_file.h"
#include "support/win32_files.h"
#include "trasferimento/incoming_file_store.h"

namespace veltra::trasferimento {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using platform::FileCreation;
using platform::FileMove;
using platform::ReceivedFile;
using platform::remove_abandoned;
using testing::EnvVarW;
using testing::name_exists;
using testing::names_in;
using testing::narrow;
using testing::read_all;
using testing::wide;

/// The hidden name a file is received under until it is complete.
std::wstring partial(const std::wstring& name) {
  return L"." + name + L"\u007f.veltra-parziale";
}

std::string bytes_of(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

class IncomingFileStoreWin32Test : public ::testing::Test {
 protected:
  ~IncomingFileStoreWin32Test() override { testing::remove_tree(home_); }

  fs::path folder() const { return home_ / L"Downloads" / L"Veltra"; }
  /// The path the store answers for a file of the download folder: UTF-8 text.
  std::string shown(const std::wstring& name) const { return narrow((folder() / name).native()); }
  static void expect_error(const CommandResult& r, const std::string& text) {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, ordered_json(text));
  }
  CommandResult receive(const std::string& nome, const std::string& content) {
    CommandResult opened = store_.apri(nome, content.size());
    if (!opened.ok) return opened;
    for (size_t at = 0; at < content.size(); at += 256 * 1024) {
      const CommandResult piece = store_.pezzo(base64::encode(content.substr(at, 256 * 1024)));
      if (!piece.ok) return piece;
    }
    return store_.chiudi();
  }

  // A home folder whose own name is outside every ANSI code page.
  const fs::path home_ = testing::make_temp_dir(L"veltra-store-\u00dcnic\u00f6de-\u65e5\u672c");
  EnvVarW profile_{L"USERPROFILE", home_.c_str()};
  EnvVarW no_home_{L"HOME", nullptr};
  IncomingFileStore store_;
};

TEST_F(IncomingFileStoreWin32Test, AFileIsHiddenWhileReceivedAndShownOnceComplete) {
  const auto hidden = [](const fs::path& p) {
    const DWORD a = GetFileAttributesW(p.c_str());
    EXPECT_NE(a, INVALID_FILE_ATTRIBUTES) << narrow(p.native());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_HIDDEN) != 0;
  };
  ASSERT_TRUE(store_.apri("rapporto.txt", 6).ok);
  ASSERT_TRUE(store_.pezzo(base64::encode("abc")).ok);
  EXPECT_TRUE(hidden(folder() / partial(L"rapporto.txt")));
  ASSERT_TRUE(store_.pezzo(base64::encode("def")).ok);
  ASSERT_TRUE(store_.chiudi().ok);
  EXPECT_FALSE(hidden(folder() / L"rapporto.txt"));

  // Wine reports every dot name hidden by itself: the attribute of the file
  // itself, on a name without a dot.
  FileCreation created = ReceivedFile::create_new(folder() / L"in-arrivo");
  ASSERT_TRUE(created.file) << created.error;
  EXPECT_TRUE(hidden(folder() / L"in-arrivo"));
  ASSERT_TRUE(created.file->move_to(folder() / L"arrivato.txt").moved);
  EXPECT_FALSE(hidden(folder() / L"arrivato.txt"));
}

TEST_F(IncomingFileStoreWin32Test, NonAsciiNamesAreWrittenExactly) {
  struct Case {
    const char* nome;        // as the page sends it (UTF-8)
    const wchar_t* on_disk;  // the name the file system must hold
  };
  const Case cases[] = {
      {"caff\xC3\xA8 e t\xC3\xA8.txt", L"caff\u00e8 e t\u00e8.txt"},
      {"fattura \xE2\x82\xAC 12,50.pdf", L"fattura \u20ac 12,50.pdf"},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.docx", L"\u65e5\u672c\u8a9e.docx"},
      {"foto \xF0\x9F\x98\x80.jpg", L"foto \U0001F600.jpg"},  // outside the BMP: a surrogate pair
      {"\xC3\x9C\xC3\xA4 ../\xC3\xA9t\xC3\xA9", L"\u00e9t\u00e9"},
  };
  int seed = 0;
  for (const Case& c : cases) {
    const std::string content = bytes_of(300'000, ++seed);
    const CommandResult r = receive(c.nome, content);
    ASSERT_TRUE(r.ok) << c.nome << ": " << r.value;
    EXPECT_EQ(r.value, ordered_json(shown(c.on_disk))) << c.nome;
    EXPECT_EQ(read_all(folder() / c.on_disk), content) << c.nome;
  }
  std::vector<std::wstring> expected;
  for (const Case& c : cases) expected.push_back(c.on_disk);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(folder()), expected);
  // The same accented name again: numbered, the first one untouched.
  const CommandResult again = receive("caff\xC3\xA8 e t\xC3\xA8.txt", "bis");
  ASSERT_TRUE(again.ok) << again.value;
  EXPECT_EQ(again.value, ordered_json(shown(L"caff\u00e8 e t\u00e8 (2).txt")));
  EXPECT_EQ(read_all(folder() / L"caff\u00e8 e t\u00e8 (2).txt"), "bis");
}

TEST_F(IncomingFileStoreWin32Test, CreationIsExclusiveWhateverHoldsTheName) {
  fs::create_directories(folder());
  ASSERT_TRUE(testing::write_all(folder() / L"relazione.pdf", "esistente"));
  ASSERT_TRUE(testing::write_all(folder() / L"relazione (2).pdf", "esistente"));
  ASSERT_TRUE(CreateDirectoryW((folder() / L"dati").c_str(), nullptr));
  // A file another program holds open without any sharing.
  ASSERT_TRUE(testing::write_all(folder() / L"bloccato.txt", "esistente"));
  HANDLE locked = CreateFileW((folder() / L"bloccato.txt").c_str(), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(locked, INVALID_HANDLE_VALUE);
  // A file deleted while another program still has it open: the name stays
  // taken until that program closes it.
  HANDLE pending = CreateFileW((folder() / L"in uscita.txt").c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               CREATE_NEW, 0, nullptr);
  ASSERT_NE(pending, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(DeleteFileW((folder() / L"in uscita.txt").c_str()));

  const struct {
    const char* nome;
    const wchar_t* stored;
  } cases[] = {
      {"relazione.pdf", L"relazione (3).pdf"},
      {"dati", L"dati (2)"},
      {"bloccato.txt", L"bloccato (2).txt"},
      {"in uscita.txt", L"in uscita (2).txt"},
  };
  for (const auto& c : cases) {
    const CommandResult r = receive(c.nome, "nuovo");
    ASSERT_TRUE(r.ok) << c.nome << ": " << r.value;
    EXPECT_EQ(r.value, ordered_json(shown(c.stored))) << c.nome;
    EXPECT_EQ(read_all(folder() / c.stored), "nuovo") << c.nome;
  }
  CloseHandle(locked);
  CloseHandle(pending);
  EXPECT_EQ(read_all(folder() / L"relazione.pdf"), "esistente");
  EXPECT_EQ(read_all(folder() / L"bloccato.txt"), "esistente");
  EXPECT_FALSE(name_exists(folder() / L"in uscita.txt"));
}

TEST_F(IncomingFileStoreWin32Test, OthersMayReadAndDeleteTheFileWhileItIsReceived) {
  ASSERT_TRUE(store_.apri("condiviso.txt", 6).ok);
  ASSERT_TRUE(store_.pezzo(base64::encode("abc")).ok);
  // Until it is complete the file is under its hidden partial name.
  HANDLE reader = CreateFileW((folder() / partial(L"condiviso.txt")).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE) << GetLastError();
  char buf[8] = {};
  DWORD n = 0;
  EXPECT_TRUE(ReadFile(reader, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "abc");
  CloseHandle(reader);
  ASSERT_TRUE(store_.pezzo(base64::encode("def")).ok);
  ASSERT_TRUE(store_.chiudi().ok);
  EXPECT_EQ(read_all(folder() / L"condiviso.txt"), "abcdef");
}

TEST_F(IncomingFileStoreWin32Test, EveryEndButACompleteOneRemovesTheFile) {
  // Size mismatch: fewer bytes, then more bytes than announced.
  ASSERT_TRUE(store_.apri("parziale.bin", 2000).ok);
  ASSERT_TRUE(store_.pezzo(base64::encode(bytes_of(1000, 1))).ok);
  expect_error(store_.chiudi(),
               "trasferimento incompleto: 1000 byte su 2000, il parziale e' stato rimosso");
  ASSERT_TRUE(store_.apri("troppo.bin", 10).ok);
  ASSERT_TRUE(store_.pezzo(base64::encode(bytes_of(11, 2))).ok);
  expect_error(store_.chiudi(),
               "trasferimento incompleto: 11 byte su 10, il parziale e' stato rimosso");
  // Cancelled while another program is reading it: gone once that program closes it.
  ASSERT_TRUE(store_.apri("annullato \xC3\xA8.txt", 100).ok);
  ASSERT_TRUE(store_.pezzo(base64::encode("qualcosa")).ok);
  HANDLE reader = CreateFileW((folder() / partial(L"annullato \u00e8.txt")).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(store_.annulla().ok);
  CloseHandle(reader);
  EXPECT_TRUE(names_in(folder()).empty());
  expect_error(store_.chiudi(), "nessun trasferimento aperto");
}

TEST_F(IncomingFileStoreWin32Test, DownloadFolderIsUnderUserProfileThenHome) {
  EXPECT_EQ(download_folder(), folder());
  const fs::path other = testing::make_temp_dir(L"veltra-home-\u00e0\u20ac");
  {
    EnvVarW no_profile(L"USERPROFILE", nullptr);
    EnvVarW home(L"HOME", other.c_str());
    EXPECT_EQ(download_folder(), other / L"Downloads" / L"Veltra");
    const CommandResult r = receive("h.txt", "x");
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(read_all(other / L"Downloads" / L"Veltra" / L"h.txt"), "x");
    // An unpaired surrogate is not valid Unicode: the variable counts as missing.
    EnvVarW bad_profile(L"USERPROFILE", L"C:\\profilo\xD800");
    EXPECT_EQ(download_folder(), other / L"Downloads" / L"Veltra");
    EnvVarW empty_home(L"HOME", L"");
    EnvVarW empty_profile(L"USERPROFILE", L"");
    EXPECT_EQ(platform::user_home(), fs::path(L"."));
  }
  testing::remove_tree(other);
}

/// Another instance of the program starting up over and over beside this
/// one: its clean-up of abandoned partial files runs in a loop
/// (start_up_cleaner_win32, a program next to this test's).
class OtherInstance {
 public:
  explicit OtherInstance(const fs::path& folder)
      : ready_(folder.parent_path() / L"pulitore-pronto"),
        stop_(folder.parent_path() / L"pulitore-basta") {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    const fs::path tool =
        fs::path(std::wstring(self, n)).parent_path() / L"start_up_cleaner_win32.exe";
    std::wstring line = L"\"" + tool.native() + L"\" \"" + folder.native() + L"\" \"" +
                        ready_.native() + L"\" \"" + stop_.native() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (!CreateProcessW(tool.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &si, &process_))
      return;
    CloseHandle(process_.hThread);
    for (int i = 0; i < 500 && !name_exists(ready_); ++i) Sleep(10);
  }
  ~OtherInstance() {
    if (!process_.hProcess) return;
    stop();
    CloseHandle(process_.hProcess);
  }
  bool running() const { return process_.hProcess && name_exists(ready_); }
  /// Asks it to end; false when it did not within 10 s.
  bool stop() {
    testing::write_all(stop_, "");
    return WaitForSingleObject(process_.hProcess, 10000) == WAIT_OBJECT_0;
  }

 private:
  fs::path ready_, stop_;
  PROCESS_INFORMATION process_{};
};

TEST_F(IncomingFileStoreWin32Test, AnotherInstanceStartingUpNeverTakesAFinishedFile) {
  // The file keeps its handle until it has its final name: the other
  // instance's clean-up, which removes partial files that nobody holds, never
  // finds it unheld under its partial name.
  fs::create_directories(folder());
  OtherInstance other(folder());
  ASSERT_TRUE(other.running());
  constexpr int kFiles = 300;
  std::vector<std::wstring> abandoned;
  for (int i = 0; i < kFiles; ++i) {
    const CommandResult r = receive(fmt::format("f{}.bin", i), bytes_of(100 + i, i));
    ASSERT_TRUE(r.ok) << i << ": " << r.value;
    if (i % 50 == 0) {
      // Now and then a partial file left by a killed run, which the other
      // instance does remove: its clean-up is at work meanwhile.
      abandoned.push_back(partial(fmt::format(L"abbandonato{}.bin", i)));
      ASSERT_TRUE(testing::write_all(folder() / abandoned.back(), "resto"));
    }
  }
  for (int i = 0; i < 300 && name_exists(folder() / abandoned.back()); ++i) Sleep(10);
  ASSERT_TRUE(other.stop());
  for (const std::wstring& name : abandoned) EXPECT_FALSE(name_exists(folder() / name));
  for (int i = 0; i < kFiles; ++i)
    EXPECT_EQ(read_all(folder() / fmt::format(L"f{}.bin", i)), bytes_of(100 + i, i)) << i;
}

TEST(ReceivedFileWin32Test, WritesAtOffsetsAndReportsTheSystemsErrors) {
  const fs::path dir = testing::make_temp_dir(L"veltra-file");
  FileCreation missing = ReceivedFile::create_new(dir / L"manca" / L"a.bin");
  EXPECT_FALSE(missing.file.has_value());
  EXPECT_FALSE(missing.exists);
  EXPECT_FALSE(missing.error.empty());

  FileCreation created = ReceivedFile::create_new(dir / L"a.bin");
  ASSERT_TRUE(created.file.has_value()) << created.error;
  ReceivedFile file = std::move(*created.file);
  const std::string hello = "hello world";
  ASSERT_TRUE(file.write_at(0, {reinterpret_cast<const uint8_t*>(hello.data()), 5}));
  ASSERT_TRUE(file.write_at(5, {reinterpret_cast<const uint8_t*>(hello.data()) + 5, 6}));
  ASSERT_TRUE(file.write_at(3, {reinterpret_cast<const uint8_t*>("XY"), 2}));
  EXPECT_TRUE(file.flush());
  ASSERT_TRUE(file.size());
  EXPECT_EQ(*file.size(), 11u);
  EXPECT_EQ(read_all(dir / L"a.bin"), "helXY world");

  FileCreation taken = ReceivedFile::create_new(dir / L"a.bin");
  EXPECT_TRUE(taken.exists);
  EXPECT_FALSE(taken.file.has_value());

  // Writing through a closed file fails with the system's text and keeps nothing.
  file.close();
  EXPECT_FALSE(file.write_at(0, {reinterpret_cast<const uint8_t*>("z"), 1}));
  EXPECT_FALSE(file.flush());

  // A file still open in a reception is held; once closed it is abandoned.
  FileCreation held = ReceivedFile::create_new(dir / L"b.bin");
  ASSERT_TRUE(held.file.has_value()) << held.error;
  EXPECT_FALSE(remove_abandoned(dir / L"b.bin"));
  EXPECT_TRUE(name_exists(dir / L"b.bin"));
  held.file->close();
  EXPECT_TRUE(remove_abandoned(dir / L"b.bin"));
  EXPECT_FALSE(name_exists(dir / L"b.bin"));
  ASSERT_TRUE(CreateDirectoryW((dir / L"cartella").c_str(), nullptr));
  EXPECT_FALSE(remove_abandoned(dir / L"cartella"));

  // Moving never replaces a file that has the name.
  FileCreation moving = ReceivedFile::create_new(dir / L"c.parziale");
  ASSERT_TRUE(moving.file.has_value()) << moving.error;
  const FileMove onto_taken = moving.file->move_to(dir / L"a.bin");
  EXPECT_TRUE(onto_taken.name_taken);
  EXPECT_FALSE(onto_taken.moved);
  EXPECT_EQ(read_all(dir / L"a.bin"), "helXY world");
  EXPECT_FALSE(remove_abandoned(dir / L"c.parziale")) << "a failed move let go of the file";
  const FileMove moved = moving.file->move_to(dir / L"c.bin");
  EXPECT_TRUE(moved.moved) << moved.error;
  EXPECT_EQ(moving.file->path(), dir / L"c.bin");
  EXPECT_TRUE(name_exists(dir / L"c.bin"));
  EXPECT_FALSE(name_exists(dir / L"c.parziale"));

  file.discard();
  EXPECT_FALSE(name_exists(dir / L"a.bin"));
  testing::remove_tree(dir);
}

}  // namespace
}  // namespace veltra::trasferimento
