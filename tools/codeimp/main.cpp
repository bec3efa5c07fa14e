/*
 * Passes the arguments to Codeimp, which returns only after --help or --version.
 */
#include "tools/codeimp/codeimp.h"

int main(int argc, char **argv) {
  return vp::tools::Codeimp(argc, argv);
}
