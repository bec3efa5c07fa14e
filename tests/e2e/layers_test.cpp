// scripts/layers.sh on small trees: each rule it keeps fails on a tree that
// breaks it and names the include or the units.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/pty.h"
#include "tests/support/run.h"

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// One tree for scripts/layers.sh and the verdict it must give. Said is looked up as a substring of
// the output, so part of a line is enough, as "  runtime/input" is.
struct LayersCase {
  const char *Name;
  // Paths are relative to the tree's root. They are written in order, so when a path comes twice
  // the later text stands.
  Files Tree;
  int Exit;
  const char *Said; // a line the script prints
};

// The lowest rooms and a runtime file that may use them all.
const Files Sound = {
    {"base/text.h", ""},
    {"platform/os/clock.h", "#include \"base/text.h\"\n"},
    {"platform/os/clock.cpp", "#include \"platform/os/clock.h\"\n"},
    {"platform/screen/console.h", "#include \"platform/os/clock.h\"\n"},
    {"platform/line/serial.cpp", "#include \"platform/screen/console.h\"\n"},
    {"runtime/output.cpp", "#include \"platform/line/serial.h\"\n#include \"runtime/output.h\"\n"},
    {"runtime/output.h", ""},
};

// Takes the tree by value, so Sound stays as it is for the other cases. A path already in the tree
// is appended again, which replaces its text on disk.
Files With(Files tree, const std::string &path, const std::string &text) {
  tree.emplace_back(path, text);
  return tree;
}

class Layers : public testing::TestWithParam<LayersCase> {};

TEST_P(Layers, Judge) {
  const LayersCase &c = GetParam();
  std::string root = vpt::TempDir("layers");
  for (const auto &[path, text] : c.Tree) {
    // The directory is the path up to its last slash: "platform/os/clock.h" gives "platform/os". A
    // path with no slash would make a directory in the file's own place, so each entry needs one.
    vpt::Run("/bin/mkdir", {"-p", root + "/" + path.substr(0, path.rfind('/'))}, root);
    vpt::WriteFile(root + "/" + path, text);
  }
  vpt::RunResult r =
      vpt::Run("/bin/bash", {std::string(VERIPORT_SOURCE_DIR) + "/scripts/layers.sh", root}, root);
  EXPECT_EQ(r.ExitCode, c.Exit) << r.Output;
  EXPECT_NE(r.Output.find(c.Said), std::string::npos) << r.Output;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, Layers,
    testing::Values(
        LayersCase{"SoundTree", Sound, 0, "every include goes down"},
        LayersCase{"RoomIncludesARoomAbove",
                   With(Sound, "platform/os/wait.cpp", "#include \"platform/screen/console.h\"\n"),
                   1, "platform/os/wait.cpp:1: platform/os may not include platform/screen"},
        LayersCase{"RoomIncludesTheLayerAbove",
                   With(Sound, "platform/files/paths.cpp", "#include \"runtime/output.h\"\n"), 1,
                   "platform/files may not include runtime"},
        LayersCase{"ToolsIncludeTheRuntime",
                   With(Sound, "tools/codeimp/codeimp.cpp", "#include \"runtime/output.h\"\n"), 1,
                   "tools may not include runtime"},
        LayersCase{"FileOutsideTheRooms", With(Sound, "platform/loose.h", ""), 1,
                   "platform/loose.h: platform/ holds only its rooms"},
        LayersCase{"UnitsRoundACycle",
                   With(With(Sound, "runtime/input.h", "#include \"runtime/output.h\"\n"),
                        "runtime/output.h", "#include \"runtime/input.h\"\n"),
                   1, "include each other round a cycle"},
        LayersCase{"CycleThroughTheSources",
                   With(With(Sound, "runtime/input.cpp", "#include \"runtime/output.h\"\n"),
                        "runtime/output.cpp", "#include \"runtime/input.h\"\n"),
                   1, "  runtime/input"}),
    [](const testing::TestParamInfo<LayersCase> &info) { return std::string(info.param.Name); });

} // namespace
