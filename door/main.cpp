/*
 * Turns the command line into one of three runs: a help or version answer, a check of the install,
 * or the door itself. The first two return from main with an exit code; the third hands control to
 * RunDoor for good.
 */
#include <string>

#include "door/check.h"
#include "door/cmdline.h"
#include "door/startup.h"
#include "door/state.h"
#include "platform/os/helpflags.h"

namespace {

constexpr std::string_view Usage =
    R"(Usage: veriport [N<node>] [C] [P] [T] [A] [--dropfile PATH]
       veriport --check [--dropfile PATH] | --help | --version
Veriport, the caller-verification door. The BBS starts it in the door's
directory (the one that holds VERIPORT.CFG) for the caller on a node.
  N<node>    node number, 0 to 255 (default 1): NODE<node>.DAT names the
             directory of the node's DORINFO1.DEF (or DOOR32.SYS)
  --dropfile PATH
             the drop file itself, wherever the BBS wrote it (a DOOR32.SYS
             by that name, any other name a DORINFO1.DEF); no NODE<node>.DAT
  C          run the call-back verifier at once, then return to the BBS
  P          ask for the auto-validation password at once
  T          offer the $10.00 and $25.00 codes at once
  A          show display files on the local screen as plain text
  --check    check the install in this directory (VERIPORT.CFG and every
             file it names) without starting a session; exit 0 when the
             door can run
  --help     show this text and exit
  --version  show the version and exit
Letters may be in either case, in any order. COMn is the line named by
VERIPORT_COMn (a device or another kind of line); without it, the line a
DOOR32.SYS hands over, else /dev/ttyS<n-1>. Drive X: of a DOS path is the
directory named by VERIPORT_DRIVE_X.
Lines, files and exit codes: veriport(1) and the sysop guide.
)";

} // namespace

int main(int argc, char **argv) {
  std::string version = "Veriport Verifier v";
  version += vp::VersionText;
  if (vp::cli::AnswerHelpOrVersion(argc, argv, Usage, version)) return 0;
  // The whole command line is searched, so --check may stand before or after --dropfile PATH. The
  // search has to come before RunDoor, which would start a session.
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--check")
      return vp::CheckInstall(vp::DropFileArgument(argc, argv));
  // RunDoor is [[noreturn]]: the exit code is the one it ends the program with, and a statement
  // placed after this call would not run.
  vp::RunDoor(argc, argv);
}
