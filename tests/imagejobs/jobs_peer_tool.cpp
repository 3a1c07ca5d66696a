// Runs one job of the imagejobs library on an MRC file for jobs_numpy_peer.py,
// which compares the results with numpy and scipy.
//   jobs_peer_tool fourier IN OUT STACK LX LY LZ NX NY NZ THREADS
//   jobs_peer_tool bin IN OUT STACK FX FY FZ THREADS
//   jobs_peer_tool ctf IN OUT DEFOCUS KV CS AMPLITUDE KIND MODE NOISE WINDOW LOW HIGH THREADS
//   jobs_peer_tool area IN AREA LABEL TABLE STACK FLAG THRESHOLD THREADS [MIN_AREA]
//   jobs_peer_tool convert IN OUT MODE
// A refusal prints the job's message and exits 3; the area table is one
// region a line: label section area x y z width height depth cx cy cz.
#include "mrcImageArea.h"
#include "mrcImageCTF.h"
#include "mrcImageConvert.h"
#include "mrcImageFile.h"
#include "mrcImageResample.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

char message[512];

void need(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "jobs_peer_tool: %s: %s\n", what, message);
        std::exit(2);
    }
}

int finish(int status) {
    if (status != mrcImageJobDone) {
        std::fprintf(stderr, "%s\n", message);
        return 3;
    }
    return 0;
}

int stackMode(const char* word) { return std::atoi(word); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: jobs_peer_tool JOB IN OUT ...\n");
        return 2;
    }
    const std::string job = argv[1];
    mrcImage in, out;
    std::memset(&out, 0, sizeof out);
    need(mrcFileRead(&in, argv[2], message, sizeof message) == 0, "read");
    mrcImageJob run{};
    int status;
    if (job == "fourier" && argc == 12) {
        lmrcImageFourierResampleInfo info{};
        info.stack = stackMode(argv[4]);
        info.L = {std::strtof(argv[5], nullptr), std::strtof(argv[6], nullptr), std::strtof(argv[7], nullptr)};
        info.N = {std::atoi(argv[8]), std::atoi(argv[9]), std::atoi(argv[10])};
        run.threads = std::atoi(argv[11]);
        status = lmrcImageFourierResample(&out, &in, &info, &run, message, sizeof message);
    } else if (job == "bin" && argc == 9) {
        lmrcImageBinInfo info{};
        info.stack = stackMode(argv[4]);
        info.factor = {std::atoi(argv[5]), std::atoi(argv[6]), std::atoi(argv[7])};
        run.threads = std::atoi(argv[8]);
        status = lmrcImageBin(&out, &in, &info, &run, message, sizeof message);
    } else if (job == "ctf" && argc == 15) {
        lmrcImageCTFDefocusList list{};
        need(lmrcImageCTFDefocusRead(&list, argv[4], message, sizeof message) == mrcImageJobDone, "defocus");
        lmrcImageCTFInfo info;
        lmrcImageCTFInfoInit(&info);
        info.kV = std::strtof(argv[5], nullptr);
        info.Cs = std::strtof(argv[6], nullptr);
        info.amplitudeContrast = std::strtof(argv[7], nullptr);
        info.amplitudeKind = std::atoi(argv[8]);
        info.mode = std::atol(argv[9]);
        info.noiseToSignal = std::strtof(argv[10], nullptr);
        info.flagWindow = std::atoi(argv[11]);
        info.windowLow = std::strtof(argv[12], nullptr);
        info.windowHigh = std::strtof(argv[13], nullptr);
        info.defocus = list.defocus;
        info.defocusCount = list.count;
        run.threads = std::atoi(argv[14]);
        status = lmrcImageCTFCompensate(&out, &in, &info, &run, message, sizeof message);
        lmrcImageCTFDefocusListFree(&list);
    } else if (job == "area" && (argc == 10 || argc == 11)) {
        mrcImage label;
        std::memset(&label, 0, sizeof label);
        lmrcImageAreaTable table{};
        lmrcImageAreaInfo info{};
        info.stack = stackMode(argv[6]);
        info.flagThreshold = std::atoi(argv[7]);
        info.threshold = std::strtod(argv[8], nullptr);
        run.threads = std::atoi(argv[9]);
        if (argc == 11) info.minArea = std::atol(argv[10]);
        status = lmrcImageAreaMap(&out, &label, &table, &in, &info, &run, message, sizeof message);
        if (status == mrcImageJobDone) {
            need(mrcFileWrite(&label, argv[4], message, sizeof message) == 0, "write labels");
            std::FILE* file = std::fopen(argv[5], "w");
            need(file != nullptr, "table");
            for (long i = 0; i < table.count; ++i) {
                const lmrcImageAreaRegion& r = table.regions[i];
                std::fprintf(file, "%ld %ld %ld %ld %ld %ld %ld %ld %ld %.17g %.17g %.17g\n", r.label, r.section, r.area,
                             r.x, r.y, r.z, r.width, r.height, r.depth, r.centroidX, r.centroidY, r.centroidZ);
            }
            std::fclose(file);
        }
        mrcImageFree(&label);
        lmrcImageAreaTableFree(&table);
    } else if (job == "convert" && argc == 5) {
        lmrcImageConvertCount count{};
        status = lmrcImageConvertMode(&out, &count, &in, std::atoi(argv[4]), &run, message, sizeof message);
        if (status == mrcImageJobDone) std::printf("%ld %ld\n", count.clipped, count.nanToZero);
    } else if (job == "convert-scaled" && argc == 7) {
        lmrcImageConvertCount count{};
        status = lmrcImageConvertModeScaled(&out, &count, &in, std::atoi(argv[4]), std::strtod(argv[5], nullptr),
                                            std::strtod(argv[6], nullptr), &run, message, sizeof message);
        if (status == mrcImageJobDone) std::printf("%ld %ld\n", count.clipped, count.nanToZero);
    } else {
        std::fprintf(stderr, "jobs_peer_tool: unknown job or wrong count of arguments\n");
        return 2;
    }
    if (status == mrcImageJobDone) need(mrcFileWrite(&out, argv[3], message, sizeof message) == 0, "write");
    mrcImageFree(&in);
    mrcImageFree(&out);
    return finish(status);
}
