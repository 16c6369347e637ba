/*
 * Checks the file-name functions as a chain: clean_name turns a sent name into a single usable
 * one, numbered_name derives alternatives from it, and partial_name derives a name that
 * is_partial_name can recognise. Tables of fixed names pin exact results byte by byte. The last
 * test feeds fixed and pseudo-random names through the whole chain to show that a cleaned or
 * numbered name is not mistaken for a partial one.
 */
#include "trasferimento/file_name.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace veltra::trasferimento {
namespace {

TEST(CleanName, MakesOneSafeFileName) {
  const std::string ext17 = ".abcdefghijklmnopq";  // 17 bytes after the dot
  struct Case {
    const char* what;
    std::string sent;
    std::string cleaned;
  };
  // Long cases add up to 120 bytes, extension included: 296 n's plus ".pdf" keep 116 + 4. An
  // extension counts as one up to 16 bytes after the dot (103 + 17 = 120); with 17 it is cut like
  // the rest of the stem. The two euro signs are 3 bytes each, so after 115 n's the first would
  // end at 118, past the 116 left for the stem, and is dropped whole. The control-character case
  // passes its length, 16, because the text contains a NUL.
  const Case cases[] = {
      {"plain", "relazione.pdf", "relazione.pdf"},
      {"directories walked up", "..\\..\\Windows/../..\\evil.exe", "evil.exe"},
      {"absolute path", "/etc/passwd", "passwd"},
      {"forbidden characters", "a:b*c?.txt", "abc.txt"},
      {"quotes, angles and bars", "\"x<y>|z\".txt", "xyz.txt"},
      {"control characters",
       std::string("a\0b\tc\x7F"
                   "d\xC2\x85"
                   "e\xC2\x9F.txt",
                   16),
       "abcde.txt"},
      {"trailing dots and blanks", "nota.txt. . ", "nota.txt"},
      {"leading ones stay", " .nota", " .nota"},
      {"blanks only", "    ", "file-ricevuto"},
      {"dots only", "...", "file-ricevuto"},
      {"nothing after the last separator", "cartella/", "file-ricevuto"},
      {"parent directory", "a/..", "file-ricevuto"},
      {"empty", "", "file-ricevuto"},
      {"device name with extension", "con.txt", "_con.txt"},
      {"device name in mixed case", "Lpt1", "_Lpt1"},
      {"device name before the first dot", "aux.tar.gz", "_aux.tar.gz"},
      {"device-like but longer", "console.txt", "console.txt"},
      {"not a device number", "com0", "com0"},
      {"leading dot, no extension", ".bashrc", ".bashrc"},
      {"accented letters kept", "caff\xC3\xA8 \xE2\x82\xAC.txt", "caff\xC3\xA8 \xE2\x82\xAC.txt"},
      {"ill-formed bytes replaced", "a\xFF.txt", "a\xEF\xBF\xBD.txt"},
      {"300 characters", std::string(296, 'n') + ".pdf", std::string(116, 'n') + ".pdf"},
      {"17-byte extension is part of the stem", std::string(200, 'n') + ext17,
       std::string(120, 'n')},
      {"16-byte extension kept", std::string(200, 'n') + ".abcdefghijklmnop",
       std::string(103, 'n') + ".abcdefghijklmnop"},
      {"cut on a character boundary", std::string(115, 'n') + "\xE2\x82\xAC\xE2\x82\xAC.pdf",
       std::string(115, 'n') + ".pdf"},
      {"device prefix counts towards the limit", "con." + std::string(200, 'x') + ".txt",
       "_con." + std::string(111, 'x') + ".txt"},
      // Found by the fuzz target: what the cut leaves must still be a safe name.
      {"cut leaves a blank at the end", std::string(119, 'n') + "  x", std::string(119, 'n')},
      {"cut leaves only blanks", std::string(130, ' ') + "x", "file-ricevuto"},
      {"cut leaves a device name", "nul" + std::string(130, ' ') + "x", "_nul"},
      {"cut leaves a device name before the extension", "aux" + std::string(120, ' ') + "y.txt",
       "_aux" + std::string(112, ' ') + ".txt"},
      {"device name before blanks and the extension", "con .txt", "_con .txt"},
      {"device number as a superscript", "COM\xC2\xB9.log", "_COM\xC2\xB9.log"},
      {"printer number as a superscript", "lpt\xC2\xB3", "_lpt\xC2\xB3"},
  };
  for (const Case& c : cases) {
    const std::string got = clean_name(c.sent);
    EXPECT_EQ(got, c.cleaned) << c.what;
    // size() counts bytes, so accented letters use up more than one unit of the limit.
    EXPECT_LE(got.size(), kMaxNameBytes) << c.what;
  }
}

TEST(CleanName, DeviceNamesIgnoreCaseAndExtension) {
  for (const char* device : {"CON", "prn", "Aux", "nul", "COM1", "com9", "LPT1", "lpt9"}) {
    // The underscore goes in front and the sender's letter case stays: "Aux" becomes "_Aux".
    EXPECT_EQ(clean_name(device), std::string("_") + device);
    EXPECT_EQ(clean_name(std::string(device) + ".log"), std::string("_") + device + ".log");
  }
}

TEST(NumberedName, SplitsAtTheLastDotThatIsNotTheFirst) {
  EXPECT_EQ(numbered_name("relazione.pdf", 2), "relazione (2).pdf");
  EXPECT_EQ(numbered_name("archivio.tar.gz", 999), "archivio.tar (999).gz");
  EXPECT_EQ(numbered_name("file-ricevuto", 2), "file-ricevuto (2)");
  EXPECT_EQ(numbered_name(".bashrc", 2), ".bashrc (2)");
  // Whatever the length of what follows the dot, and without cutting again.
  const std::string long_name = std::string(120, 'n');
  // The result is 124 bytes, so a numbered name may exceed the length clean_name keeps to.
  EXPECT_EQ(numbered_name(long_name, 3), long_name + " (3)");
  // Unlike in clean_name, a 17-byte extension is still split off here.
  EXPECT_EQ(numbered_name("x.abcdefghijklmnopq", 2), "x (2).abcdefghijklmnopq");
}

TEST(PartialName, IsHiddenBesideTheFinalName) {
  EXPECT_EQ(partial_name("relazione.pdf"), ".relazione.pdf\x7F.veltra-parziale");
  EXPECT_TRUE(is_partial_name(partial_name("relazione.pdf")));
  EXPECT_TRUE(is_partial_name(partial_name("x")));
  // Each name breaks one part of the pattern: no leading dot, no 0x7F before the suffix, nothing
  // between dot and 0x7F, or a suffix one letter short.
  for (const char* name :
       {"relazione.pdf", ".relazione.pdf.veltra-parziale", "\x7F.veltra-parziale",
        ".\x7F.veltra-parziale", ".a\x7F.veltra-parzial", ""})
    EXPECT_FALSE(is_partial_name(name)) << name;
}

TEST(PartialName, NeverProducedByTheCleaningOrTheNumbering) {
  // Names sent to look like partial names, then random names over the characters that matter.
  std::vector<std::string> sent = {
      partial_name("relazione.pdf"), "cartella/" + partial_name("a"),
      ".a\x7F.veltra-parziale",      ".a\xC2\x9F.veltra-parziale",
      ".a.veltra-parziale",          ".a\x7F.veltra-parziale. . ",
  };
  // The fixed seed and the plain remainder below give the same names on every run, so a failure
  // can be repeated.
  std::mt19937 rng(42);
  // The suffix is one whole piece, since single letters would hardly ever spell it by chance.
  const std::string alphabet[] = {".", " ", "a", "\x7F", "\xC2\x80", "veltra-parziale", "/", ":"};
  for (int i = 0; i < 20000; ++i) {
    std::string name;
    // Joins 0 to 11 pieces, so the empty name is tried too.
    for (size_t n = rng() % 12; n > 0; --n) name += alphabet[rng() % std::size(alphabet)];
    sent.push_back(name);
  }
  for (const std::string& name : sent) {
    const std::string cleaned = clean_name(name);
    // This holds because cleaning drops 0x7F, which the partial pattern requires.
    EXPECT_FALSE(is_partial_name(cleaned)) << name;
    EXPECT_FALSE(is_partial_name(numbered_name(cleaned, 2))) << name;
    EXPECT_FALSE(is_partial_name(numbered_name(cleaned, kMaxCandidates))) << name;
    // Also fails if cleaning returns an empty name, as a partial name needs something between its
    // dot and 0x7F.
    EXPECT_TRUE(is_partial_name(partial_name(cleaned))) << name;
  }
}

}  // namespace
}  // namespace veltra::trasferimento
