// What veriport --check says of the file system a shared file is on.
#include <gtest/gtest.h>

#include "door/check.h"

namespace {

// The glusterfs and sshfs rows share one magic number but expect different advice, so the type
// name has to take part in the verdict.
TEST(FileSystemVerdict, NamesWhatEachKindNeeds) {
  struct Case {
    const char *Type;
    long Magic;
    bool Warn;
    const char *Says;
  } cases[] = {
      {"ext4", 0xEF53, false, "local file system"},
      {"tmpfs", 0x01021994, false, "local file system"},
      {"fuse.glusterfs", 0x65735546, true,
       "-o direct-io-mode=enable,attribute-timeout=0 and the volume set performance.quick-read "
       "off and performance.stat-prefetch off; the mount table does not show these"},
      {"nfs4", 0x6969, true, "not measured"},
      {"nfs", 0x6969, true, "not measured"},
      {"fuse.sshfs", 0x65735546, true, "FUSE file system not known here"},
      {"cifs", 0xFF534D42, true, "\"Several nodes\""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Type);
    vp::FileSystemFinding f = vp::JudgeFileSystem(c.Type, c.Magic);
    EXPECT_EQ(f.Warn, c.Warn);
    // Looking for a part of the text leaves the rest of the wording free to change.
    EXPECT_NE(f.Text.find(c.Says), std::string::npos) << f.Text;
    // Each warning must also send the sysop to the manual's section; a row without a warning is
    // not checked for it.
    if (c.Warn) {
      EXPECT_NE(f.Text.find("doc/SYSOP.md, \"Several nodes\""), std::string::npos);
    }
  }
}

} // namespace
