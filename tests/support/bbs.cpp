/*
 * Builds the records and text files of a small BBS in memory and writes them to disk. Text, U16
 * and I32 put one field at a fixed offset of a byte image whose size is set beforehand, and the
 * functions returning such images combine these into whole records. Bytes turns an image into a
 * string, so that WriteBbs can join records into files and hand them to Save. Fields are written
 * with at(), so an offset beyond the image throws instead of growing the record.
 */
#include "tests/support/bbs.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace vpt {

namespace {

using Image = std::vector<std::uint8_t>;

// A length byte, then the characters without a terminator: "SECRET" at 74 puts 6 there and the
// letters at 75 to 80. Nothing here knows the field's width, so the caller must keep the text
// within it.
void Text(Image &img, std::size_t at, const std::string &s) {
  img.at(at) = static_cast<std::uint8_t>(s.size());
  for (std::size_t i = 0; i < s.size(); ++i)
    img.at(at + 1 + i) = static_cast<std::uint8_t>(s[i]);
}
// Low byte first: 3000 (0x0BB8) is stored as B8 0B.
void U16(Image &img, std::size_t at, std::uint16_t v) {
  img.at(at) = static_cast<std::uint8_t>(v & 0xFF);
  img.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}
// Low byte first, through an unsigned value so that negative amounts shift cleanly: -10 becomes F6
// FF FF FF.
void I32(Image &img, std::size_t at, std::int32_t v) {
  auto u = static_cast<std::uint32_t>(v);
  img.at(at) = static_cast<std::uint8_t>(u & 0xFF);
  img.at(at + 1) = static_cast<std::uint8_t>((u >> 8) & 0xFF);
  img.at(at + 2) = static_cast<std::uint8_t>((u >> 16) & 0xFF);
  img.at(at + 3) = static_cast<std::uint8_t>(u >> 24);
}

void Save(const std::string &path, const std::string &bytes) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot create " + path);
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first in the condition so that the file is closed even after a short write, and a
  // failure to flush counts as a failed write.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) throw std::runtime_error("cannot write " + path);
}
} // namespace

std::string Bytes(const Image &image) {
  return std::string(image.begin(), image.end());
}

// Twelve bytes: length, room for ten characters, and the used flag at 11. A code may have at most
// 10 characters, or the flag overwrites its last one.
std::string CodeImage(const std::string &code, bool used) {
  std::string r(12, '\0');
  r[0] = static_cast<char>(code.size());
  r.replace(1, code.size(), code);
  r[11] = used ? 1 : 0;
  return r;
}

// A text field covers its length byte and its characters; everything else,
// the unused tail of a text included, is the user's Filler.
std::vector<std::uint8_t> UserImage(const FixtureUser &u) {
  Image img(1567, u.Filler);
  Text(img, 0, u.UserName);
  Text(img, 37, u.RealName);
  Text(img, 74, u.Password);
  Text(img, 95, u.Phone);
  Text(img, 316, u.Note);
  Text(img, 352, u.Tag);
  for (int i = 0; i < 3; ++i)
    img.at(370 + i) = u.StatusFlags[i];
  for (int i = 0; i < 4; ++i)
    img.at(375 + i) = u.LetterFlags[i];
  U16(img, 417, u.SecurityValue);
  img.at(451) = u.Security;
  img.at(452) = u.SecondSecurity;
  // The amounts take bytes 1551 to 1554 and 1559 to 1562; the four bytes between them keep the
  // filler.
  I32(img, 1551, u.Amount1);
  I32(img, 1559, u.Amount2);
  img.at(1563) = u.ByteValue;
  return img;
}

std::vector<std::uint8_t> BbsImage(const std::string &dataPath,
                                   const std::vector<FixtureLevel> &levels,
                                   const std::vector<std::uint16_t> &securityValues) {
  Image img(9471, 0);
  Text(img, 0, dataPath);
  // One 16-bit word per security level, 256 at most: the value for level 30 lies at 2307 + 60 =
  // 2367.
  for (std::size_t s = 0; s < securityValues.size() && s < 256; ++s)
    U16(img, 2307 + 2 * s, securityValues[s]);
  for (const FixtureLevel &l : levels) {
    if (l.Letter < 'A' || l.Letter > 'Z') continue; // the table has no room for it
    // Entries are 55 bytes each, in letter order from A: level C starts at 7031 + 110 = 7141.
    std::size_t e = 7031 + 55 * static_cast<std::size_t>(l.Letter - 'A');
    // The bytes no program of ours reads carry a marker, so that a reader
    // off by a few bytes shows.
    for (std::size_t i = 0; i < 26; ++i)
      img.at(e + i) = 0xEE;
    img.at(e + 35) = 0xEE;
    img.at(e + 36) = 0xEE;
    img.at(e + 26) = l.NewSecurity;
    img.at(e + 27) = l.NewSecondSecurity;
    for (int i = 0; i < 4; ++i)
      img.at(e + 28 + i) = l.NewLetterFlags[i];
    for (int i = 0; i < 3; ++i)
      img.at(e + 32 + i) = l.NewStatusFlags[i];
    I32(img, e + 37, l.AddAmount1);
    U16(img, e + 41, l.AddAmount2);
    img.at(e + 43) = l.NewByteValue;
    img.at(e + 44) = l.MergeLetterFlags ? 1 : 0;
    img.at(e + 45) = l.MergeStatusFlags ? 1 : 0;
    // The length byte and eight characters fill bytes 46 to 54, the end of the entry; a longer tag
    // would run into the next level's.
    Text(img, e + 46, l.NewTag.substr(0, 8));
  }
  return img;
}

std::vector<std::uint8_t> NodeImage(const std::string &dropFileDir) {
  Image img(948, 0);
  Text(img, 130, dropFileDir);
  return img;
}

std::string DropFileText(const FixtureDrop &d) {
  std::string lines[12] = {"VERIPORT TEST BBS",
                           "SYS",
                           "OP",
                           d.Port,
                           d.Line,
                           "0",
                           d.First,
                           d.Last,
                           d.City,
                           std::to_string(d.Graphics),
                           std::to_string(d.Security),
                           std::to_string(d.Minutes)};
  std::string out;
  for (const std::string &l : lines)
    out += l + "\r\n";
  return out;
}

// The drop file keeps its default name, JOHN SMITH, which must stay equal to the user's name for
// the caller to match his record.
FixtureBbs CallerBbs() {
  FixtureBbs b;
  FixtureUser john;
  john.UserName = john.RealName = "JOHN SMITH";
  john.Password = "SECRET";
  john.Phone = "555-123-4567";
  b.Users = {john};
  FixtureLevel levelB, levelC;
  levelB.Letter = 'B';
  levelC.Letter = 'C';
  levelC.NewSecurity = 50;
  b.Levels = {levelB, levelC};
  b.Drop.Port = "COM1";
  b.Drop.Line = "38400 BAUD,N,8,1";
  b.Config = "CBVLEVEL=B\r\n10LEVEL=C\r\nCODEPROMPT=|11Enter code: \r\nPWDPROMPT=|11Password: \r\n";
  return b;
}

void WriteBbs(const std::string &dir, const FixtureBbs &bbs) {
  namespace fs = std::filesystem;
  // Save does not create directories, so they must exist before the first file is written.
  fs::create_directories(dir + "/DATA");
  fs::create_directories(dir + "/NODE1");
  Save(dir + "/RENEGADE.DAT", Bytes(BbsImage(dir + "/DATA/", bbs.Levels, bbs.SecurityValues)));
  Save(dir + "/DATA/NODE1.DAT", Bytes(NodeImage(dir + "/NODE1/")));
  std::string users(1567, '\0');
  for (const FixtureUser &u : bbs.Users)
    users += Bytes(UserImage(u));
  Save(dir + "/DATA/USERS.DAT", users);
  Save(dir + "/NODE1/DORINFO1.DEF", DropFileText(bbs.Drop));
  Save(dir + "/VERIPORT.CFG", "RENEGADEDIR=" + dir + "\r\n" + bbs.Config);
}

// Whole lines only, each 54 bytes while the number has seven digits, so the text may pass the size
// asked for: 100 gives two lines, 108 bytes.
std::string NumberedLines(std::size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; i++) {
    char line[64];
    std::snprintf(line, sizeof line, "%07d of a welcome screen the caller stops reading\r\n", i);
    text += line;
  }
  return text;
}

} // namespace vpt
