// The scripted audio files: the paths the script lists open, with their length.
#include "audio/platform/fake_parts.h"

#include <sys/stat.h>

namespace norvale::audio {

namespace {

class FakeAudioFiles final : public AudioFiles {
 public:
  explicit FakeAudioFiles(FakePlatform::State& state) : state_(state) {}

  struct FakeAudioFile : AudioFile {
    double seconds;
    std::int64_t length() const override { return static_cast<std::int64_t>(seconds * 16000); }
    double sampleRate() const override { return 16000; }
  };
  Outcome<FileAttributes> attributes(const std::string& path) override {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return PlatformError{"The file does not exist."};
    return FileAttributes{S_ISREG(info.st_mode), static_cast<std::uint64_t>(info.st_size)};
  }
  Outcome<std::shared_ptr<AudioFile>> open(const std::string& path) override {
    auto found = state_.audioFileSeconds.find(path);
    if (found == state_.audioFileSeconds.end()) return PlatformError{"The file is not in a format that can be read."};
    auto file = std::make_shared<FakeAudioFile>();
    file->seconds = found->second;
    return file;
  }

 private:
  FakePlatform::State& state_;
};

}  // namespace

std::unique_ptr<AudioFiles> makeFakeAudioFiles(FakePlatform::State& state) {
  return std::make_unique<FakeAudioFiles>(state);
}

}  // namespace norvale::audio
