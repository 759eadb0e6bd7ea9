// zudrel-edc: EDC/ECC check and repair for raw images of 2352-byte sectors.
#include <string>
#include <vector>

#include "edc/edc_tool.h"

int main(int argc, char** argv) {
  return RunEdcTool(std::vector<std::string>(argv + 1, argv + argc), 1, 2);
}
