/*
 * Runs Phonelst, whose 0 comes back only for --help or --version.
 */
#include "tools/phonelst/phonelst.h"

int main(int argc, char **argv) {
  return vp::tools::Phonelst(argc, argv);
}
