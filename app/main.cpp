// The KELO program on the GTK desktop.
#include "app/Entry.h"
#include "framework/gtk/GtkPlatform.h"

int main(int argc, char** argv) {
  auto platform = kelo::CreateGtkPlatform(argc, argv);
  return kelo::RunKelo(*platform);
}
