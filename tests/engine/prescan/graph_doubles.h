#pragma once
// Recording doubles of the components a file source graph is built from (demultiplexers,
// decoders, the test source, the source encoder, the preview and the scaler), registered with
// CompRegisterStatic so the loader finds them before any library. They take no data: each
// records the parameters and formats it is given, and the test source answers a picture format.
#include <string>
#include <vector>

namespace prescan_test {

// The names the doubles are registered under.
const std::vector<std::string>& GraphDoubleNames();
// Registers every double (again: a built-in entry goes with its last instance).
void RegisterGraphDoubles();
// "name call" lines in the order the calls came, e.g. "mpegdemux SetParam 0x20001 84 first=1".
std::vector<std::string> GraphDoubleLog();
void ClearGraphDoubleLog();
// Double instances alive now.
int LiveGraphDoubles();

}  // namespace prescan_test
