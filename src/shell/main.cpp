#include "shell/shell.h"

int main() {
  sorvane::startUp();
  sorvane::runMainMenu();
}
