#include "trasferimento/incoming_file_store.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "common/base64.h"
#include "support/captured_output.h"

namespace veltra::trasferimento {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

/// Sets an environment variable (or removes it) for the life of the object.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value != nullptr)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~EnvVar() {
    if (saved_)
      ::setenv(name_, saved_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string bytes_of(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

fs::path make_temp_dir(const char* prefix) {
  std::string tmpl = (fs::temp_directory_path() / prefix).string() + "-XXXXXX";
  const char* made = ::mkdtemp(tmpl.data());
  if (made == nullptr) throw std::runtime_error("mkdtemp");
  return made;
}

class IncomingFileStoreTest : public ::testing::Test {
 protected:
  ~IncomingFileStoreTest() override {
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }

  fs::path folder() const { return home_ / "Downloads" / "Veltra"; }
  std::string path_of(const std::string& name) const { return (folder() / name).string(); }
  /// The files in the download folder, by name.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    if (fs::exists(folder()))
      for (const auto& e : fs::directory_iterator(folder())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  void touch(const std::string& name) {
    fs::create_directories(folder());
    std::ofstream(folder() / name) << "esistente";
  }
  static void expect_error(const CommandResult& r, const std::string& text) {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, ordered_json(text));
  }

  const fs::path home_ = make_temp_dir("veltra-store");
  EnvVar no_profile_{"USERPROFILE", nullptr};
  EnvVar home_var_{"HOME", home_.c_str()};
  IncomingFileStore store_;
};

TEST_F(IncomingFileStoreTest, ReceivesAFileByteForByte) {
  const std::string content = bytes_of(1'000'003, 1);
  testing::CapturedOutput out(1);
  const CommandResult opened = store_.apri("relazione.pdf", content.size());
  ASSERT_TRUE(opened.ok) << opened.value;
  EXPECT_EQ(opened.value, ordered_json(path_of("relazione.pdf")));
  for (size_t at = 0; at < content.size(); at += 256 * 1024) {
    const CommandResult piece = store_.pezzo(base64::encode(content.substr(at, 256 * 1024)));
    ASSERT_TRUE(piece.ok) << piece.value;
    EXPECT_EQ(piece.value, ordered_json(nullptr));
  }
  const CommandResult closed = store_.chiudi();
  ASSERT_TRUE(closed.ok) << closed.value;
  EXPECT_EQ(closed.value, ordered_json(path_of("relazione.pdf")));
  EXPECT_TRUE(read_file(path_of("relazione.pdf")) == content);
  EXPECT_EQ(out.text(), "[file] ricezione aperta: " + path_of("relazione.pdf") +
                            "\n[file] ricevuto " + path_of("relazione.pdf") + " (1000003 byte)\n");
  // The reception is over.
  expect_error(store_.chiudi(), "nessun trasferimento aperto");
}

TEST_F(IncomingFileStoreTest, EmptyFilesAndEmptyPieces) {
  ASSERT_TRUE(store_.apri("vuoto.txt", 0).ok);
  EXPECT_TRUE(store_.pezzo("").ok);
  ASSERT_TRUE(store_.chiudi().ok);
  EXPECT_EQ(fs::file_size(path_of("vuoto.txt")), 0u);
  // An empty piece with nothing open is still refused.
  expect_error(store_.pezzo(""), "nessun trasferimento aperto");
}

TEST_F(IncomingFileStoreTest, SizeMismatchRemovesThePartialFile) {
  for (size_t sent : {size_t{1000}, size_t{3000}}) {
    testing::CapturedOutput out(1);
    ASSERT_TRUE(store_.apri("parziale.bin", 2000).ok);
    ASSERT_TRUE(store_.pezzo(base64::encode(bytes_of(sent, 2))).ok);
    expect_error(store_.chiudi(), "trasferimento incompleto: " + std::to_string(sent) +
                                      " byte su 2000, il parziale e' stato rimosso");
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(out.text(), "[file] ricezione aperta: " + path_of("parziale.bin") + "\n");
    expect_error(store_.chiudi(), "nessun trasferimento aperto");
  }
}

TEST_F(IncomingFileStoreTest, CeilingOnTheAnnouncedSize) {
  const std::string too_big = std::to_string(kMaxBytes + 1);
  expect_error(store_.apri("grande.iso", kMaxBytes + 1),
               "file troppo grande: 209715201 byte, il tetto e' 209715200");
  EXPECT_TRUE(files().empty());
  ASSERT_TRUE(store_.apri("grande.iso", kMaxBytes).ok);
  EXPECT_TRUE(store_.annulla().ok);
  EXPECT_TRUE(files().empty());
}

TEST_F(IncomingFileStoreTest, CeilingOnTheBytesWritten) {
  IncomingFileStore small(1000);
  ASSERT_TRUE(small.apri("x.bin", 999).ok);
  ASSERT_TRUE(small.pezzo(base64::encode(bytes_of(600, 3))).ok);
  expect_error(small.pezzo(base64::encode(bytes_of(401, 3))), "superato il tetto di dimensione");
  EXPECT_EQ(fs::file_size(path_of("x.bin")), 600u);
  // Up to the ceiling is written, even beyond the announced size...
  ASSERT_TRUE(small.pezzo(base64::encode(bytes_of(400, 3))).ok);
  // ...and refused when the file is closed.
  expect_error(small.chiudi(),
               "trasferimento incompleto: 1000 byte su 999, il parziale e' stato rimosso");
  EXPECT_TRUE(files().empty());
}

TEST_F(IncomingFileStoreTest, UnreadablePieceLeavesTheReceptionOpen) {
  const std::string good = bytes_of(10, 4);
  ASSERT_TRUE(store_.apri("a.bin", 10).ok);
  const CommandResult bad = store_.pezzo("Zm9v\n");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value.get<std::string>().rfind("pezzo illeggibile: ", 0), 0u) << bad.value;
  ASSERT_TRUE(store_.pezzo(base64::encode(good)).ok);
  ASSERT_TRUE(store_.chiudi().ok);
  EXPECT_TRUE(read_file(path_of("a.bin")) == good);
  // Decoding comes first, whatever the state.
  EXPECT_EQ(store_.pezzo("!").value.get<std::string>().rfind("pezzo illeggibile: ", 0), 0u);
}

TEST_F(IncomingFileStoreTest, CancelRemovesTheFileAndIsSilentWithNothingOpen) {
  {
    testing::CapturedOutput out(1);
    EXPECT_TRUE(store_.annulla().ok);
    EXPECT_EQ(out.text(), "");
  }
  testing::CapturedOutput out(1);
  ASSERT_TRUE(store_.apri("annullato.txt", 100).ok);
  ASSERT_TRUE(store_.pezzo(base64::encode("qualcosa")).ok);
  const CommandResult cancelled = store_.annulla();
  EXPECT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.value, ordered_json(nullptr));
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(out.text(), "[file] ricezione aperta: " + path_of("annullato.txt") +
                            "\n[file] ricezione annullata: " + path_of("annullato.txt") + "\n");
  expect_error(store_.pezzo(base64::encode("x")), "nessun trasferimento aperto");
}

TEST_F(IncomingFileStoreTest, OneReceptionAtATime) {
  ASSERT_TRUE(store_.apri("primo.txt", 1).ok);
  expect_error(store_.apri("secondo.txt", 1), "un trasferimento e' gia' aperto");
  EXPECT_EQ(files(), std::vector<std::string>{"primo.txt"});
  ASSERT_TRUE(store_.annulla().ok);
  EXPECT_TRUE(store_.apri("secondo.txt", 1).ok);
  EXPECT_TRUE(store_.annulla().ok);
}

TEST_F(IncomingFileStoreTest, NamesAreCleanedAndNeverOverwritten) {
  const auto receive = [&](const std::string& nome) {
    const CommandResult r = store_.apri(nome, 0);
    EXPECT_TRUE(r.ok) << nome << ": " << r.value;
    EXPECT_TRUE(store_.chiudi().ok);
    return fs::path(r.value.get<std::string>()).filename().string();
  };
  EXPECT_EQ(receive("..\\..\\cartella/../evil.exe"), "evil.exe");
  EXPECT_EQ(receive(".bashrc"), ".bashrc");
  EXPECT_EQ(receive(".bashrc"), ".bashrc (2)");
  touch("relazione.pdf");
  touch("relazione (2).pdf");
  EXPECT_EQ(receive("relazione.pdf"), "relazione (3).pdf");
  EXPECT_EQ(read_file(path_of("relazione.pdf")), "esistente");
  // A directory in the way counts as a taken name as well.
  fs::create_directories(folder() / "dati");
  EXPECT_EQ(receive("dati"), "dati (2)");
}

TEST_F(IncomingFileStoreTest, NineHundredNinetyNineNamesTaken) {
  touch("relazione.pdf");
  for (int n = 2; n <= 999; ++n) touch("relazione (" + std::to_string(n) + ").pdf");
  expect_error(store_.apri("relazione.pdf", 5), "troppi file con lo stesso nome");
  EXPECT_EQ(files().size(), 999u);
  expect_error(store_.pezzo(base64::encode("x")), "nessun trasferimento aperto");
}

TEST_F(IncomingFileStoreTest, FolderThatCannotBeCreated) {
  std::ofstream(home_ / "Downloads") << "un file, non una cartella";
  const CommandResult r = store_.apri("a.txt", 1);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value.get<std::string>().rfind("cartella non creata: ", 0), 0u) << r.value;
  EXPECT_GT(r.value.get<std::string>().size(), std::string("cartella non creata: ").size());
}

TEST_F(IncomingFileStoreTest, FileThatCannotBeOpened) {
  fs::create_directories(folder());
  // No descriptor left for the new file.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int lowest_free = ::dup(0);
  ::close(lowest_free);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  const CommandResult r = store_.apri("a.txt", 1);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value.get<std::string>().rfind("apertura fallita: ", 0), 0u) << r.value;
  EXPECT_TRUE(files().empty());
  expect_error(store_.chiudi(), "nessun trasferimento aperto");
}

TEST_F(IncomingFileStoreTest, DownloadFolderFollowsTheEnvironment) {
  const fs::path profile = make_temp_dir("veltra-profile");
  {
    EnvVar set_profile("USERPROFILE", profile.c_str());
    const CommandResult r = store_.apri("p.txt", 0);
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, ordered_json((profile / "Downloads" / "Veltra" / "p.txt").string()));
    ASSERT_TRUE(store_.chiudi().ok);
  }
  {
    // A value that is not valid Unicode counts as missing.
    EnvVar bad_profile("USERPROFILE", "/tmp/\xFF");
    EXPECT_EQ(download_folder(), home_ / "Downloads" / "Veltra");
  }
  {
    EnvVar no_home("HOME", nullptr);
    EXPECT_EQ(download_folder(), fs::path(".") / "Downloads" / "Veltra");
    EnvVar empty_home("HOME", "");
    EXPECT_EQ(download_folder(), fs::path(".") / "Downloads" / "Veltra");
  }
  fs::remove_all(profile);
}

}  // namespace
}  // namespace veltra::trasferimento
