// The desktop executable: every role process and the launcher.
#include "app/desktop/cmd/duvi-rererid/desktop.h"

int main(int argc, char** argv) { return zuvi::desktopcli::Main(argc, argv); }
