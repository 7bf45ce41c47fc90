// pellan-camera INDEX WIDTH HEIGHT OUT.jpg
//   Opens /dev/videoINDEX through the client's V4L2 layer, asks for
//   WIDTH x HEIGHT 24-bit frames, compresses the first frame that arrives
//   with the client's MJPG codec (quality 85) and writes it to OUT.jpg.
//   Exit status 0 when a frame was written, 1 when the camera failed (the
//   reason on standard error) or no frame came within 10 s, 2 for a usage error.
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "pellan/MediaCodecs.h"
#include "pellan/MediaDevices.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: pellan-camera INDEX WIDTH HEIGHT OUT.jpg\n");
    return 2;
  }
  QCoreApplication app(argc, argv);
  const int index = std::atoi(argv[1]), width = std::atoi(argv[2]), height = std::atoi(argv[3]);
  const std::string out = argv[4];
  pellan::TV4l2Capture camera;
  pellan::TVideoCompressor codec;
  std::string error;
  if (!camera.OpenDriver(index, error) || !camera.SetFormat(width, height, error) ||
      !codec.Open(pellan::kFourCCMjpg, width, height, 8500, error) || !camera.StartStreaming(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  int status = 1;
  camera.OnFrame = [&](const uint8_t* Frame, size_t Size, bool) {
    std::string jpeg;
    bool key = false;
    if (codec.Compress(Frame, Size, jpeg, key)) {
      std::ofstream(out, std::ios::binary) << jpeg;
      std::printf("%s: %zu bytes\n", out.c_str(), jpeg.size());
      status = 0;
    }
    app.quit();
  };
  QTimer::singleShot(10000, &app, [&] {
    std::fprintf(stderr, "no frame within 10 s\n");
    app.quit();
  });
  app.exec();
  return status;
}
