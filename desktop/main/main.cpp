#include "desktop/main/app/entry.hpp"

int main(int argc, char** argv) { return zentova::app::zentova_main(argc, argv); }
