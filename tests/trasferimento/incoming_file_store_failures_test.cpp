// The file store when the system fails under it: a full disk (a small tmpfs
// mounted over the download folder, in a mount namespace of this test process
// only) and memory running out while the store holds its lock.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <random>
#include <string>

#include "common/base64.h"
#include "support/captured_output.h"
#include "trasferimento/incoming_file_store.h"

// GCC takes the replacement functions below for a mismatched pair (their
// bodies use malloc and free, as any replacement must).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// Allocations of at least this size fail while it is not zero.
std::atomic<std::size_t> g_refuse_from{0};

}  // namespace

void* operator new(std::size_t n) {
  const std::size_t limit = g_refuse_from.load();
  if (limit != 0 && n >= limit) throw std::bad_alloc();
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace veltra::trasferimento {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

std::string bytes_of(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

std::string text_of(const CommandResult& r) {
  return r.value.is_string() ? r.value.get<std::string>() : r.value.dump();
}

/// A fresh HOME for the test; USERPROFILE unset.
class StoreFailureTest : public ::testing::Test {
 protected:
  StoreFailureTest() {
    char tmpl[] = "/tmp/veltra-store-failure-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
    home_ = tmpl;
    if (const char* h = std::getenv("HOME")) saved_home_ = h;
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("USERPROFILE");
    fs::create_directories(folder());
  }
  ~StoreFailureTest() override {
    ::setenv("HOME", saved_home_.c_str(), 1);
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }
  fs::path folder() const { return home_ / "Downloads" / "Veltra"; }
  /// Bytes in the files of the download folder.
  uintmax_t bytes_stored() const {
    uintmax_t n = 0;
    for (const auto& e : fs::directory_iterator(folder()))
      if (e.is_regular_file()) n += e.file_size();
    return n;
  }
  size_t entries() const {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder())) ++n;
    return n;
  }

  fs::path home_;
  std::string saved_home_;
};

/// The download folder is a tmpfs of `size` bytes and `inodes` entries.
class FullDiskTest : public StoreFailureTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "a private mount needs root";
    if (::unshare(CLONE_NEWNS) != 0)
      GTEST_SKIP() << "no private mount namespace: " << std::strerror(errno);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0)
        << std::strerror(errno);
    ASSERT_EQ(::mount("veltra-test", folder().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                      "size=256k,nr_inodes=3"),
              0)
        << std::strerror(errno);
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount2(folder().c_str(), MNT_DETACH);
  }
  bool mounted_ = false;
};

TEST_F(FullDiskTest, AWriteThatDoesNotFitFailsKeepsWhatFitAndLeavesNothingAfterwards) {
  IncomingFileStore store;
  const std::string content = bytes_of(1024 * 1024, 7);
  ASSERT_TRUE(store.apri("grande.bin", content.size()).ok);

  constexpr size_t kBatch = 64 * 1024;
  size_t written = 0;
  CommandResult failed = CommandResult::success();
  while (written < content.size()) {
    failed = store.pezzo(base64::encode(content.substr(written, kBatch)));
    if (!failed.ok) break;
    written += kBatch;
  }
  ASSERT_FALSE(failed.ok) << "the disk never filled up";
  EXPECT_EQ(text_of(failed), std::string("scrittura fallita: ") + std::strerror(ENOSPC));
  // No part of the refused batch stays in the file.
  EXPECT_EQ(bytes_stored(), written);
  EXPECT_GT(written, 0u);

  // The reception stays open after a failed write; closing it with bytes
  // missing removes the partial file.
  EXPECT_EQ(text_of(store.chiudi()), "trasferimento incompleto: " + std::to_string(written) +
                                         " byte su " + std::to_string(content.size()) +
                                         ", il parziale e' stato rimosso");
  EXPECT_EQ(entries(), 0u);

  // The space is free again: a file that fits arrives whole.
  const std::string small = bytes_of(100 * 1024, 8);
  ASSERT_TRUE(store.apri("piccolo.bin", small.size()).ok);
  ASSERT_TRUE(store.pezzo(base64::encode(small)).ok);
  const CommandResult closed = store.chiudi();
  ASSERT_TRUE(closed.ok) << closed.value;
  EXPECT_EQ(fs::file_size(folder() / "piccolo.bin"), small.size());
}

TEST_F(FullDiskTest, CancellingAfterAFailedWriteRemovesThePartialFile) {
  IncomingFileStore store;
  ASSERT_TRUE(store.apri("annullato.bin", 512 * 1024).ok);
  EXPECT_FALSE(store.pezzo(base64::encode(bytes_of(512 * 1024, 9))).ok);
  EXPECT_TRUE(store.annulla().ok);
  EXPECT_EQ(entries(), 0u);
  EXPECT_EQ(text_of(store.pezzo(base64::encode("x"))), "nessun trasferimento aperto");
}

TEST_F(FullDiskTest, NoRoomForAnotherFileRefusesTheOpeningAndLeavesNothing) {
  IncomingFileStore store;
  // The folder itself and two files use every entry of this disk.
  ASSERT_TRUE(store.apri("uno.txt", 0).ok);
  ASSERT_TRUE(store.chiudi().ok);
  ASSERT_TRUE(store.apri("due.txt", 0).ok);
  ASSERT_TRUE(store.chiudi().ok);
  const CommandResult r = store.apri("tre.txt", 1);
  EXPECT_EQ(text_of(r), std::string("apertura fallita: ") + std::strerror(ENOSPC));
  EXPECT_EQ(entries(), 2u);
  EXPECT_EQ(text_of(store.pezzo(base64::encode("x"))), "nessun trasferimento aperto");
}

/// The download folder is an ext4 file system whose disk image lives on a
/// 3 MiB tmpfs: the file system takes far more than that into its cache, and
/// the disk fails when the cache is flushed.
class FailingFlushTest : public StoreFailureTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "a private mount needs root";
    if (std::system("command -v mkfs.ext4 >/dev/null && test -e /dev/loop-control") != 0)
      GTEST_SKIP() << "needs mkfs.ext4 and loop devices";
    if (::unshare(CLONE_NEWNS) != 0)
      GTEST_SKIP() << "no private mount namespace: " << std::strerror(errno);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0)
        << std::strerror(errno);
    backing_ = home_ / "disco";
    fs::create_directories(backing_);
    ASSERT_EQ(::mount("veltra-test", backing_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=3m"), 0)
        << std::strerror(errno);
    const fs::path image = backing_ / "disco.img";
    // The mount runs in this process's namespace; the loop device goes away with it.
    const std::string prepare = "truncate -s 64M '" + image.string() +
                                "' && mkfs.ext4 -q -F -E nodiscard -O ^has_journal -N 64 '" +
                                image.string() + "' && mount -o loop '" + image.string() + "' '" +
                                folder().string() + "'";
    if (std::system(prepare.c_str()) != 0) GTEST_SKIP() << "no loop-mounted file system";
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount2(folder().c_str(), 0);
    if (!backing_.empty()) ::umount2(backing_.c_str(), MNT_DETACH);
  }
  fs::path backing_;
  bool mounted_ = false;
};

TEST_F(FailingFlushTest, AFailedFlushFailsTheCloseAndKeepsNoFile) {
  IncomingFileStore store;
  const std::string content = bytes_of(8 * 1024 * 1024, 10);
  ASSERT_TRUE(store.apri("memoria.bin", content.size()).ok);
  for (size_t at = 0; at < content.size(); at += 256 * 1024) {
    const CommandResult piece = store.pezzo(base64::encode(content.substr(at, 256 * 1024)));
    ASSERT_TRUE(piece.ok) << piece.value;
  }
  const CommandResult closed = store.chiudi();
  EXPECT_FALSE(closed.ok);
  EXPECT_EQ(text_of(closed).rfind("chiusura fallita: ", 0), 0u) << closed.value;
  EXPECT_GT(text_of(closed).size(), std::string("chiusura fallita: ").size());
  // Nothing under its final name that might not be whole on disk, and the
  // store takes the next file.
  EXPECT_FALSE(fs::exists(folder() / "memoria.bin"));
  EXPECT_EQ(text_of(store.chiudi()), "nessun trasferimento aperto");
  EXPECT_TRUE(store.apri("dopo.bin", 0).ok);
  EXPECT_TRUE(store.annulla().ok);
}

TEST_F(StoreFailureTest, AFailureWhileHoldingTheLockMakesTheStateUnreadableForGood) {
  IncomingFileStore store;
  ASSERT_TRUE(store.apri("primo.bin", 3).ok);
  ASSERT_TRUE(store.pezzo(base64::encode("abc")).ok);
  ASSERT_TRUE(store.chiudi().ok);

  // Memory runs out while the store works on a name under its lock.
  const std::string huge_name(8 * 1024 * 1024, 'n');
  testing::CapturedOutput err(2);
  g_refuse_from = 4 * 1024 * 1024;
  const CommandResult r = store.apri(huge_name, 1);
  g_refuse_from = 0;
  EXPECT_EQ(text_of(r), "stato non leggibile");
  EXPECT_EQ(err.text().rfind("[file] stato della ricezione perso: ", 0), 0u) << err.text();

  // Every later reception command is refused the same way and writes nothing;
  // cancelling still succeeds. The finished file stays.
  EXPECT_EQ(text_of(store.apri("secondo.bin", 1)), "stato non leggibile");
  EXPECT_EQ(text_of(store.pezzo(base64::encode("x"))), "stato non leggibile");
  EXPECT_EQ(text_of(store.chiudi()), "stato non leggibile");
  EXPECT_TRUE(store.annulla().ok);
  EXPECT_EQ(entries(), 1u);
  EXPECT_TRUE(fs::exists(folder() / "primo.bin"));
}

}  // namespace
}  // namespace veltra::trasferimento
