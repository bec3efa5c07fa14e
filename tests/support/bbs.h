// Writes a small Renegade BBS byte by byte, independently of the records
// module, so that tests check our readers against the offsets themselves.
#ifndef VERIPORT_TESTS_SUPPORT_BBS_H
#define VERIPORT_TESTS_SUPPORT_BBS_H

#include <cstdint>
#include <string>
#include <vector>

namespace vpt {

struct FixtureUser {
  std::string UserName, RealName, Password, Phone, Note, Tag;
  std::uint8_t Security = 10, SecondSecurity = 0;
  std::uint16_t SecurityValue = 0;
  std::uint8_t StatusFlags[3] = {0, 0, 0};
  std::uint8_t LetterFlags[4] = {0, 0, 0, 0};
  std::int32_t Amount1 = 0, Amount2 = 0;
  std::uint8_t ByteValue = 0;
  std::uint8_t Filler = 0; // byte value of every byte no field covers
};

struct FixtureLevel {
  char Letter = 'B';
  std::uint8_t NewSecurity = 0, NewSecondSecurity = 0;
  std::uint8_t NewLetterFlags[4] = {0, 0, 0, 0};
  std::uint8_t NewStatusFlags[3] = {0, 0, 0};
  std::int32_t AddAmount1 = 0;
  std::uint16_t AddAmount2 = 0;
  std::uint8_t NewByteValue = 0;
  bool MergeLetterFlags = false, MergeStatusFlags = false;
  std::string NewTag;
};

// Record images.
std::vector<std::uint8_t> UserImage(const FixtureUser &u);
std::vector<std::uint8_t> BbsImage(const std::string &dataPath,
                                   const std::vector<FixtureLevel> &levels,
                                   const std::vector<std::uint16_t> &securityValues = {});
std::vector<std::uint8_t> NodeImage(const std::string &dropFileDir);
// An image as a file's bytes.
std::string Bytes(const std::vector<std::uint8_t> &image);
// A 1-900 code record as the import tool writes it.
std::string CodeImage(const std::string &code, bool used);

struct FixtureDrop {
  std::string Port = "COM0";
  std::string Line = "0 BAUD,N,8,1";
  std::string First = "JOHN", Last = "SMITH", City = "NEW YORK";
  int Graphics = 1, Security = 10, Minutes = 60;
};
std::string DropFileText(const FixtureDrop &d); // CR LF lines

// A whole BBS in `dir`: RENEGADE.DAT (DataPath = dir + "/DATA/"),
// DATA/NODE1.DAT (drop dir = dir + "/NODE1/"), DATA/USERS.DAT (record 0 a
// blank record, then `users`), NODE1/DORINFO1.DEF and VERIPORT.CFG.
struct FixtureBbs {
  std::vector<FixtureUser> Users;
  std::vector<FixtureLevel> Levels;
  std::vector<std::uint16_t> SecurityValues; // SecurityValueTable from level 0 on
  FixtureDrop Drop;
  std::string Config = "CBVLEVEL=B\r\n";
};
void WriteBbs(const std::string &dir, const FixtureBbs &bbs);
// The BBS a remote caller meets: JOHN SMITH (password SECRET, phone
// 555-123-4567), levels B and C (C raises to 50), COM1 at 38400, the
// call-back to B and the 10 codes and their prompts to C.
FixtureBbs CallerBbs();

// A welcome screen of at least `size` bytes, in numbered lines: a piece
// lost, doubled or out of order shows.
std::string NumberedLines(std::size_t size);

} // namespace vpt

#endif
