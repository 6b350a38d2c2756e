/*
 * Gives a test its own folders and a record of the console. `Sandbox` points the platform's three
 * folders into a unique one, which its destructor deletes with its contents; `ConsoleCapture`
 * installs a sink that gathers lines until its destructor takes it out.
 */
#include "sim/kit/sandbox.h"

#include <cstdlib>
#include <stdexcept>

#include "tessaro/platform/device/console.h"
#include "tessaro/platform/device/files.h"

namespace tessaro::sim {
namespace {

namespace fs = std::filesystem;

fs::path makeUniqueFolder() {
  std::string path = (fs::temp_directory_path() / "tessaro-XXXXXX").string();
  // `mkdtemp` replaces the X's in place, so `path` holds the real name afterwards.
  if (mkdtemp(path.data()) == nullptr) throw std::runtime_error("Cannot create " + path);
  return path;
}

fs::path created(fs::path folder) {
  fs::create_directory(folder);
  return folder;
}

}  // namespace

Sandbox::Sandbox() : root_(makeUniqueFolder()) {
  platform::setDocumentsFolder(created(root_ / "documents"));
  platform::setTemporaryFolder(created(root_ / "temporary"));
  platform::setResourceFolder(created(root_ / "resources"));
}

Sandbox::~Sandbox() {
  // With an error code, `remove_all` reports a failure to delete instead of throwing it out of the
  // destructor.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void Sandbox::addResource(std::string_view name, ByteView contents) const {
  const auto written = platform::writeFile(root_ / "resources" / name, contents);
  if (!written) throw std::runtime_error(written.error().description);
}

ConsoleCapture::ConsoleCapture() : lines_(std::make_shared<Guarded<std::vector<std::string>>>()) {
  // The sink shares ownership of the lines, so it does not depend on the life of this object.
  platform::console::setSink([lines = lines_](std::string_view line) {
    lines->with([line](std::vector<std::string>& all) { all.emplace_back(line); });
  });
}

ConsoleCapture::~ConsoleCapture() { platform::console::setSink(nullptr); }

std::string ConsoleCapture::text() const {
  std::string text;
  for (const std::string& line : lines()) text += line + '\n';
  return text;
}

}  // namespace tessaro::sim
