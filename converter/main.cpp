// veskxml2vlf: converts the publisher's catalogue into a film-list file.
#include <new>
#include <string>
#include <vector>

#include "converter/converter.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/i18n.h"

int main(int argc, char** argv) {
  i18n::Init();
  Console out(stdout);
  Console err(stderr);
  // An error that nothing handles ends the run with a report and exit code 1.
  auto report = [&](ErrorKind kind, const std::string& message) {
    out.WriteLineUtf8("Exception " + std::string(ErrorKindName(kind)) + " in module veskxml2vlf.");
    out.WriteLineUtf8(message);
    return 1;
  };
  try {
    return converter::Run(std::vector<std::string>(argv, argv + argc), out, err);
  } catch (const VeskError& e) {
    return report(e.Kind(), e.what());
  } catch (const std::bad_alloc&) {
    return report(ErrorKind::kOutOfMemory, "Out of memory");
  } catch (const std::exception& e) {
    return report(ErrorKind::kInternal, e.what());
  }
}
