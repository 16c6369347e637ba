/*
 * Tests a store that receives a file in pieces and puts it in the download folder only once it is
 * complete. A reception starts with apri, takes bytes through pezzo (Base64) or append (raw bytes
 * plus the reception's number), and ends with chiudi or annulla. Until chiudi has checked the
 * size, the bytes sit under a partial name, and remove_leftover_partials deletes such files when a
 * killed run leaves them behind. The fixture points HOME at a fresh temporary folder, so the tests
 * work on real files and compare three things: the returned CommandResult, the folder listing and
 * the printed log lines.
 */
#include "trasferimento/incoming_file_store.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "common/base64.h"
#include "support/captured_output.h"
#include "trasferimento/file_name.h"

namespace veltra::trasferimento {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

/// Sets an environment variable (or removes it) for the life of the object.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string before the variable is changed, because setenv or
    // unsetenv may invalidate the pointer getenv returned.
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value != nullptr)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // A variable that did not exist before is removed again rather than set to an empty string.
  // Nested objects for the same name unwind correctly because they are destroyed in reverse order.
  ~EnvVar() {
    if (saved_)
      ::setenv(name_, saved_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers here pass string
  // literals.
  const char* name_;
  // No value means the variable was not set at all, which is different from being set to an empty
  // string.
  std::optional<std::string> saved_;
};

// A file that cannot be opened reads as an empty string, so a missing file shows up only when the
// expected content is not empty.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The generator is seeded explicitly, so the same seed gives the same bytes on every run, and a
// shorter result is a prefix of a longer one with the same seed. Each char takes the low eight
// bits of a number, so zero bytes and invalid UTF-8 can occur.
std::string bytes_of(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// mkdtemp replaces the six X characters inside the buffer it is given, so the template must be a
// writable string. The returned pointer points into that buffer and is copied into the path before
// the buffer goes away.
fs::path make_temp_dir(const char* prefix) {
  std::string tmpl = (fs::temp_directory_path() / prefix).string() + "-XXXXXX";
  const char* made = ::mkdtemp(tmpl.data());
  if (made == nullptr) throw std::runtime_error("mkdtemp");
  return made;
}

class IncomingFileStoreTest : public ::testing::Test {
 protected:
  // The error_code overload keeps a failed removal from throwing out of a destructor. This body
  // runs before the members are destroyed, so home_ is still valid here.
  ~IncomingFileStoreTest() override {
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }

  // Built from home_ and not by calling download_folder(), so the tests compare the store's choice
  // of folder with an independent expectation.
  fs::path folder() const { return home_ / "Downloads" / "Veltra"; }
  std::string path_of(const std::string& name) const { return (folder() / name).string(); }
  /// Where a file meant for `name` is written until it is complete.
  fs::path partial_of(const std::string& name) const { return folder() / partial_name(name); }
  /// The files in the download folder, by name.
  std::vector<std::string> files() const {
    // Folders, links and dot names are listed too, so partial files show up. Directory order is
    // unspecified, hence the sort, and a folder that does not exist yet gives an empty list just
    // like an empty one.
    std::vector<std::string> names;
    if (fs::exists(folder()))
      for (const auto& e : fs::directory_iterator(folder())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Creates the folder first because a test may call this before the first apri. The temporary
  // stream is closed at the end of its statement, so the content is on disk when the method
  // returns.
  void touch(const std::string& name) {
    fs::create_directories(folder());
    std::ofstream(folder() / name) << "esistente";
  }
  static void expect_error(const CommandResult& r, const std::string& text) {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, ordered_json(text));
  }

  // Order matters: home_ must be initialised before home_var_ takes its path, and both variables
  // are set before store_ is built.
  const fs::path home_ = make_temp_dir("veltra-store");
  // USERPROFILE takes precedence over HOME when the folder is chosen, so it has to be absent for
  // the temporary home to be used.
  EnvVar no_profile_{"USERPROFILE", nullptr};
  EnvVar home_var_{"HOME", home_.c_str()};
  IncomingFileStore store_;
};

TEST_F(IncomingFileStoreTest, ReceivesAFileByteForByte) {
  // The size is deliberately no multiple of the 256 KiB piece: three full pieces make 786432 bytes
  // and the fourth carries the remaining 213571.
  const std::string content = bytes_of(1'000'003, 1);
  testing::CapturedOutput out(1);
  // The answer already holds the final path, although nothing exists under that name yet.
  const CommandResult opened = store_.apri("relazione.pdf", content.size());
  ASSERT_TRUE(opened.ok) << opened.value;
  EXPECT_EQ(opened.value, ordered_json(path_of("relazione.pdf")));
  for (size_t at = 0; at < content.size(); at += 256 * 1024) {
    const CommandResult piece = store_.pezzo(base64::encode(content.substr(at, 256 * 1024)));
    ASSERT_TRUE(piece.ok) << piece.value;
    EXPECT_EQ(piece.value, ordered_json(nullptr));
    // Until the size has been checked the bytes are only under the hidden partial name.
    EXPECT_EQ(files(), std::vector<std::string>{partial_name("relazione.pdf")});
    // Checked after every piece, so the bytes must have reached the file by the time pezzo
    // returns: 262144 after the first piece, 1000003 after the last.
    EXPECT_EQ(fs::file_size(partial_of("relazione.pdf")),
              std::min(at + 256 * 1024, content.size()));
  }
  const CommandResult closed = store_.chiudi();
  ASSERT_TRUE(closed.ok) << closed.value;
  EXPECT_EQ(closed.value, ordered_json(path_of("relazione.pdf")));
  // Comparing inside EXPECT_TRUE keeps a failure from printing a megabyte of binary data.
  EXPECT_TRUE(read_file(path_of("relazione.pdf")) == content);
  EXPECT_EQ(files(), std::vector<std::string>{"relazione.pdf"});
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
  // One run falls short of the announced 2000 bytes and one exceeds it; both must fail in the same
  // way. The second run gets the unnumbered name again, which shows that the failed close released
  // it.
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
  // The ceiling is 200 * 1024 * 1024 = 209715200 bytes. One byte more is refused by apri, before
  // any file appears, while exactly the ceiling is accepted below.
  expect_error(store_.apri("grande.iso", kMaxBytes + 1),
               "file troppo grande: 209715201 byte, il tetto e' 209715200");
  EXPECT_TRUE(files().empty());
  ASSERT_TRUE(store_.apri("grande.iso", kMaxBytes).ok);
  EXPECT_TRUE(store_.annulla().ok);
  EXPECT_TRUE(files().empty());
}

TEST_F(IncomingFileStoreTest, CeilingOnTheBytesWritten) {
  IncomingFileStore small(1000);
  // Announcing 999 under a ceiling of 1000 keeps the two limits apart: pezzo enforces the ceiling,
  // chiudi the announced size.
  ASSERT_TRUE(small.apri("x.bin", 999).ok);
  ASSERT_TRUE(small.pezzo(base64::encode(bytes_of(600, 3))).ok);
  // 600 + 401 = 1001 passes the ceiling, so the whole piece is refused and the file stays at 600
  // bytes. The 400 bytes sent next reach exactly 1000 and are accepted.
  expect_error(small.pezzo(base64::encode(bytes_of(401, 3))), "superato il tetto di dimensione");
  EXPECT_EQ(fs::file_size(partial_of("x.bin")), 600u);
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
  // The trailing newline is not skipped: the piece is refused as a whole. The ten good bytes sent
  // afterwards still match the announced size, so nothing of this piece can have been written.
  const CommandResult bad = store_.pezzo("Zm9v\n");
  EXPECT_FALSE(bad.ok);
  // rfind with position 0 tests for a prefix; the reason after it is left open.
  EXPECT_EQ(bad.value.get<std::string>().rfind("pezzo illeggibile: ", 0), 0u) << bad.value;
  ASSERT_TRUE(store_.pezzo(base64::encode(good)).ok);
  ASSERT_TRUE(store_.chiudi().ok);
  EXPECT_TRUE(read_file(path_of("a.bin")) == good);
  // Decoding comes first, whatever the state.
  EXPECT_EQ(store_.pezzo("!").value.get<std::string>().rfind("pezzo illeggibile: ", 0), 0u);
}

TEST_F(IncomingFileStoreTest, CancelRemovesTheFileAndIsSilentWithNothingOpen) {
  {
    // The inner block ends this capture before the next one starts.
    testing::CapturedOutput out(1);
    // Unlike chiudi, annulla with nothing open succeeds, so a caller may cancel without knowing
    // the state.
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

TEST_F(IncomingFileStoreTest, BytesNamingAReceptionReachOnlyThatOne) {
  // The span only points into the string it is given. A temporary made from a literal lives until
  // the end of the full expression, so the span must be used within the same call and not stored.
  const auto span_of = [](const std::string& s) {
    return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  EXPECT_FALSE(store_.open_reception().has_value());
  ASSERT_TRUE(store_.apri("vecchio.bin", 6).ok);
  const std::optional<uint64_t> old = store_.open_reception();
  ASSERT_TRUE(old.has_value());
  ASSERT_TRUE(store_.append(*old, span_of("abc")).ok);
  ASSERT_TRUE(store_.annulla().ok);
  expect_error(store_.append(*old, span_of("def")), "nessun trasferimento aperto");

  // Late bytes of the cancelled reception never land in the next one.
  ASSERT_TRUE(store_.apri("nuovo.bin", 3).ok);
  const std::optional<uint64_t> now = store_.open_reception();
  ASSERT_TRUE(now.has_value());
  // A new reception gets a different number, which is how bytes still carrying the old number are
  // told apart and refused.
  EXPECT_NE(*now, *old);
  expect_error(store_.append(*old, span_of("def")), "nessun trasferimento aperto");
  ASSERT_TRUE(store_.append(*now, span_of("xyz")).ok);
  // The same rules as the Base64 batches: the ceiling, and both ways mixed in order.
  IncomingFileStore small(4);
  ASSERT_TRUE(small.apri("piccolo.bin", 4).ok);
  const uint64_t mine = small.open_reception().value();
  // Five bytes against a ceiling of four are refused whole, leaving room for the 2 + 2 bytes that
  // follow. The result "1234" shows that pezzo and append continue from the same position.
  expect_error(small.append(mine, span_of("12345")), "superato il tetto di dimensione");
  ASSERT_TRUE(small.pezzo(base64::encode("12")).ok);
  ASSERT_TRUE(small.append(mine, span_of("34")).ok);
  ASSERT_TRUE(small.chiudi().ok);
  EXPECT_EQ(read_file(path_of("piccolo.bin")), "1234");
  ASSERT_TRUE(store_.chiudi().ok);
  EXPECT_EQ(read_file(path_of("nuovo.bin")), "xyz");
  EXPECT_FALSE(store_.open_reception().has_value());
}

TEST_F(IncomingFileStoreTest, OneReceptionAtATime) {
  ASSERT_TRUE(store_.apri("primo.txt", 1).ok);
  expect_error(store_.apri("secondo.txt", 1), "un trasferimento e' gia' aperto");
  // The refused second apri neither disturbs the open reception nor leaves a file of its own.
  EXPECT_EQ(files(), std::vector<std::string>{partial_name("primo.txt")});
  ASSERT_TRUE(store_.annulla().ok);
  EXPECT_TRUE(store_.apri("secondo.txt", 1).ok);
  EXPECT_TRUE(store_.annulla().ok);
}

TEST_F(IncomingFileStoreTest, NamesAreCleanedAndNeverOverwritten) {
  // Receives an empty file and returns the name that apri chose, without its folder.
  const auto receive = [&](const std::string& nome) {
    const CommandResult r = store_.apri(nome, 0);
    EXPECT_TRUE(r.ok) << nome << ": " << r.value;
    EXPECT_TRUE(store_.chiudi().ok);
    return fs::path(r.value.get<std::string>()).filename().string();
  };
  // Both kinds of slash separate components and only the last component is kept, so the name
  // cannot lead out of the download folder.
  EXPECT_EQ(receive("..\\..\\cartella/../evil.exe"), "evil.exe");
  EXPECT_EQ(receive(".bashrc"), ".bashrc");
  // A leading dot does not start an extension, so the number goes at the end here, but before
  // ".pdf" in the case below.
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
  // The plain name plus the numbers 2 to 999 make 999 taken names, after which apri gives up
  // instead of trying 1000.
  for (int n = 2; n <= 999; ++n) touch("relazione (" + std::to_string(n) + ").pdf");
  expect_error(store_.apri("relazione.pdf", 5), "troppi file con lo stesso nome");
  EXPECT_EQ(files().size(), 999u);
  expect_error(store_.pezzo(base64::encode("x")), "nessun trasferimento aperto");
}

TEST_F(IncomingFileStoreTest, ReceptionsRunningAtOnceNeverShareAName) {
  // Two stores stand for two instances of the program running at the same time.
  IncomingFileStore other;
  const std::string first = bytes_of(3000, 5);
  const std::string second = bytes_of(2000, 6);
  const CommandResult a = store_.apri("relazione.pdf", first.size());
  const CommandResult b = other.apri("relazione.pdf", second.size());
  ASSERT_TRUE(a.ok && b.ok) << a.value << b.value;
  EXPECT_EQ(a.value, ordered_json(path_of("relazione.pdf")));
  // No file has the final name yet, so the first reception must already count as holding it while
  // it is still partial.
  EXPECT_EQ(b.value, ordered_json(path_of("relazione (2).pdf")));
  ASSERT_TRUE(other.pezzo(base64::encode(second)).ok);
  ASSERT_TRUE(store_.pezzo(base64::encode(first)).ok);
  EXPECT_EQ(other.chiudi().value, ordered_json(path_of("relazione (2).pdf")));
  EXPECT_EQ(store_.chiudi().value, ordered_json(path_of("relazione.pdf")));
  EXPECT_TRUE(read_file(path_of("relazione.pdf")) == first);
  EXPECT_TRUE(read_file(path_of("relazione (2).pdf")) == second);
  // A space sorts before a dot, so the numbered name comes first.
  EXPECT_EQ(files(), (std::vector<std::string>{"relazione (2).pdf", "relazione.pdf"}));
}

TEST_F(IncomingFileStoreTest, ANameTakenDuringTheReceptionIsNeverReplaced) {
  IncomingFileStore other;
  const std::string content = bytes_of(500, 7);
  ASSERT_TRUE(store_.apri("dati.csv", content.size()).ok);
  ASSERT_TRUE(store_.pezzo(base64::encode(content)).ok);
  // Meanwhile another program writes the reserved name, and another instance
  // holds the next number.
  touch("dati.csv");
  ASSERT_EQ(other.apri("dati.csv", 1).value, ordered_json(path_of("dati (2).csv")));
  // Starting the capture after both apri calls leaves only the closing line in the expected text.
  testing::CapturedOutput out(1);
  const CommandResult closed = store_.chiudi();
  ASSERT_TRUE(closed.ok) << closed.value;
  // The plain name is now a file and number 2 is held by the other store, so chiudi moves on to 3.
  // Its answer can therefore differ from the path apri gave, and only the later one tells where
  // the file is.
  EXPECT_EQ(closed.value, ordered_json(path_of("dati (3).csv")));
  EXPECT_EQ(out.text(), "[file] ricevuto " + path_of("dati (3).csv") + " (500 byte)\n");
  EXPECT_EQ(read_file(path_of("dati.csv")), "esistente");
  EXPECT_TRUE(read_file(path_of("dati (3).csv")) == content);
  EXPECT_TRUE(other.annulla().ok);
  EXPECT_EQ(files(), (std::vector<std::string>{"dati (3).csv", "dati.csv"}));
}

TEST_F(IncomingFileStoreTest, AKilledReceptionLeavesNothingUnderItsFinalName) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must leave through _exit or the signal. Returning would run the fixture's
  // destructor, which deletes the shared home folder, and then the remaining tests a second time.
  // The exit codes 2 to 4 tell which step went wrong.
  if (child == 0) {
    // Killed half-way, as by a crash or kill -9: no destructor, no clean-up.
    IncomingFileStore dying;
    if (!dying.apri("interrotto.bin", 2000).ok) ::_exit(2);
    if (!dying.pezzo(base64::encode(bytes_of(1000, 8))).ok) ::_exit(3);
    ::raise(SIGKILL);
    ::_exit(4);
  }
  int status = 0;
  // Waiting first makes sure the child is gone and its descriptors are closed, so the partial file
  // is no longer held when the clean-up looks at it.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(files(), std::vector<std::string>{partial_name("interrotto.bin")});
  // All 1000 bytes survive the kill, so none were waiting in a buffer of the process.
  EXPECT_EQ(fs::file_size(partial_of("interrotto.bin")), 1000u);

  // The next start removes the partial; the name is free again.
  {
    testing::CapturedOutput out(1);
    remove_leftover_partials(folder());
    // The log names the file by its final path, not by the partial name that was actually removed.
    EXPECT_EQ(out.text(), "[file] rimosso il parziale lasciato da un'esecuzione interrotta: " +
                              path_of("interrotto.bin") + "\n");
  }
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(store_.apri("interrotto.bin", 0).value, ordered_json(path_of("interrotto.bin")));
  EXPECT_TRUE(store_.chiudi().ok);
}

TEST_F(IncomingFileStoreTest, StartUpCleanUpRemovesOnlyAbandonedPartialFiles) {
  // A reception in progress (here or in another instance) keeps its partial file.
  const std::string content = bytes_of(100, 9);
  ASSERT_TRUE(store_.apri("in-corso.txt", content.size()).ok);
  // Received files whose names come as close as the cleaning allows.
  for (const std::string nome : {".vecchio.pdf.veltra-parziale", "vecchio.pdf", ".vecchio.pdf"}) {
    IncomingFileStore receiver;
    // The answer equals the requested name, so cleaning left it unchanged. The first name survives
    // the clean-up while the partial file of "vecchio.pdf" is removed, so the two names must
    // differ.
    ASSERT_EQ(receiver.apri(nome, 0).value, ordered_json(path_of(nome)));
    ASSERT_TRUE(receiver.chiudi().ok);
  }
  // Left over by killed runs: two partial files nobody holds.
  std::ofstream(partial_of("vecchio.pdf")) << "mezzo file";
  std::ofstream(partial_of("file-ricevuto (7)")) << "";
  // Not regular files: a folder and a link with partial names are left alone.
  fs::create_directory(partial_of("cartella"));
  // The link's target lies outside the download folder; its content is checked after the clean-up
  // to show that the link was not followed.
  fs::create_symlink(home_ / "altrove", partial_of("collegamento"));
  std::ofstream(home_ / "altrove") << "fuori dalla cartella";

  std::string text;
  {
    testing::CapturedOutput out(1);
    remove_leftover_partials(folder());
    text = out.text();
  }
  const std::string line = "[file] rimosso il parziale lasciato da un'esecuzione interrotta: ";
  // Directory order is unspecified, so the two removals may be logged in either order.
  EXPECT_TRUE(
      text == line + path_of("vecchio.pdf") + "\n" + line + path_of("file-ricevuto (7)") + "\n" ||
      text == line + path_of("file-ricevuto (7)") + "\n" + line + path_of("vecchio.pdf") + "\n")
      << text;
  std::vector<std::string> expected = {".vecchio.pdf",
                                       ".vecchio.pdf.veltra-parziale",
                                       partial_name("cartella"),
                                       partial_name("collegamento"),
                                       partial_name("in-corso.txt"),
                                       "vecchio.pdf"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files(), expected);
  EXPECT_EQ(read_file(home_ / "altrove"), "fuori dalla cartella");

  // The reception in progress finishes normally.
  ASSERT_TRUE(store_.pezzo(base64::encode(content)).ok);
  ASSERT_TRUE(store_.chiudi().ok);
  EXPECT_TRUE(read_file(path_of("in-corso.txt")) == content);

  // No folder yet: nothing to do.
  fs::remove_all(folder());
  // A missing folder must not make the clean-up throw.
  remove_leftover_partials(folder());
}

TEST_F(IncomingFileStoreTest, FolderThatCannotBeCreated) {
  // A regular file where the parent folder should be makes creating the folder below it fail.
  std::ofstream(home_ / "Downloads") << "un file, non una cartella";
  const CommandResult r = store_.apri("a.txt", 1);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value.get<std::string>().rfind("cartella non creata: ", 0), 0u) << r.value;
  // Some reason must follow the prefix; its wording is not fixed because it can vary.
  EXPECT_GT(r.value.get<std::string>().size(), std::string("cartella non creata: ").size());
}

TEST_F(IncomingFileStoreTest, FileThatCannotBeOpened) {
  // With the folder already there, the failure happens when the file is opened and not when the
  // folder is created.
  fs::create_directories(folder());
  // No descriptor left for the new file.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // dup returns the lowest free descriptor, and closing it at once makes that number free again.
  const int lowest_free = ::dup(0);
  ::close(lowest_free);
  rlimit tight = saved;
  // The limit is one above the highest descriptor allowed. If 5 is the lowest free one, a limit of
  // 5 permits 0 to 4, which are all in use, so the next open fails.
  tight.rlim_cur = static_cast<rlim_t>(lowest_free);
  // Only the soft limit is lowered, so the process may raise it again without privileges. It is
  // restored right after apri, because listing the folder below needs a descriptor too.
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
    // store_ was built before USERPROFILE was set, so the folder must be looked up at each apri
    // and not once at construction.
    const CommandResult r = store_.apri("p.txt", 0);
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, ordered_json((profile / "Downloads" / "Veltra" / "p.txt").string()));
    ASSERT_TRUE(store_.chiudi().ok);
  }
  {
    // A value that is not valid Unicode counts as missing.
    EnvVar bad_profile("USERPROFILE", "/tmp/\xFF");
    // The byte 0xFF cannot occur in UTF-8, so the value is skipped and HOME is used instead.
    EXPECT_EQ(download_folder(), home_ / "Downloads" / "Veltra");
  }
  {
    EnvVar no_home("HOME", nullptr);
    EXPECT_EQ(download_folder(), fs::path(".") / "Downloads" / "Veltra");
    // An empty HOME is treated like a missing one: both fall back to the current directory.
    EnvVar empty_home("HOME", "");
    EXPECT_EQ(download_folder(), fs::path(".") / "Downloads" / "Veltra");
  }
  // This folder lies outside home_, so the fixture's destructor would not remove it.
  fs::remove_all(profile);
}

}  // namespace
}  // namespace veltra::trasferimento
