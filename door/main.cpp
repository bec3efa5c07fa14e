#include "door/startup.h"

int main(int argc, char **argv) {
  vp::RunDoor(argc, argv);
}
