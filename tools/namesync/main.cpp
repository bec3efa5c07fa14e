/*
 * Starts Namesync; a conversion run exits inside it, never returning here.
 */
#include "tools/namesync/namesync.h"

int main(int argc, char **argv) {
  return vp::tools::Namesync(argc, argv);
}
