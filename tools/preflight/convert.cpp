// A version list's every byte inverted, written whole, and read back as the updater reads it.
#include "tools/preflight/convert.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "namelist/name_list.h"
#include "tools/preflight/dryrun/dry_run.h"
#include "tools/preflight/messages.h"
#include "tools/preflight/tree_io.h"
#include "tools/preflight/usage.h"

namespace preflight {

namespace {

bool EndsWith(const std::string& text, const char* tail) {
    const std::size_t n = std::strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// The input and the output the command line names (the output by default beside the input, with
// the other form's extension): the usage problem, or an empty string.
std::string ReadArguments(int argc, char** argv, bool encode, std::string* input, std::string* output) {
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-o") {
            if (i + 1 >= argc) return Message(Msg::kUsageOutputNeedsFile);
            *output = argv[++i];
        } else if (arg.compare(0, 1, "-") == 0) {
            return Message(Msg::kUsageUnknownOption, arg);
        } else if (input->empty()) {
            *input = arg;
        } else {
            return Message(Msg::kUsageOneFile);
        }
    }
    if (input->empty()) return Message(Msg::kUsageNeedsFile, argv[1]);
    const char* from = encode ? ".xtx" : ".fxf";
    const char* to = encode ? ".fxf" : ".xtx";
    if (output->empty()) {
        *output = (EndsWith(*input, from) ? input->substr(0, input->size() - 4) : *input) + to;
    }
    if (*output == *input) return Message(Msg::kUsageOutputIsInput);
    return std::string();
}

// Written beside the output, then moved over it: an existing output is replaced whole or kept.
bool WriteWhole(const std::string& output, const std::string& bytes) {
    const std::string partial = output + ".partial";
    treeio::RemoveFile(partial);
    treeio::File out;
    bool written = out.CreateNew(partial);
    if (written) {
        written = out.Write(bytes.data(), bytes.size());
        written = out.Close() && written;
    }
    if (!written || !treeio::MoveFileOver(partial, output)) {
        treeio::RemoveFile(partial);
        return false;
    }
    return true;
}

// What the updater reads from the plain or complemented result, said; the tool's exit code.
int SayWhatUpdaterReads(const std::string& bytes, const std::string& output, bool encode) {
    CNameList list;
    dryrun::ClearRecords();
    const int loaded = list.LoadBytes(bytes.data(), bytes.size(), encode ? 1 : 0);
    std::string report = Message(Msg::kConvertWrote, bytes.size(), output) + "\n";
    report += Message(Msg::kConvertReadAs, list.GetCount()) + "\n";
    for (const char* key : {"lowVersion", "middleVersion", "highVersion"}) {
        const int32_t pair = list.Find(key, 2, 1, 0);
        const char* value = pair < 0 ? nullptr : list.GetItem(2 * pair + 1);
        report += std::string("  ") + key + " " + (value != nullptr ? dryrun::Cp932ToUtf8(value) : Message(Msg::kConvertNone)) + "\n";
    }
    for (const dryrun::Box& box : dryrun::State().boxes) {
        report += "  " + Message(Msg::kConvertBox, dryrun::Cp932ToUtf8(box.caption), dryrun::Cp932ToUtf8(box.text)) + "\n";
    }
    report += Message(Msg::kConvertWhere, encode ? "init2\\game.fxf" : "init\\game.xtx") + "\n";
    dryrun::WriteOutput(report);
    return loaded != 0 && dryrun::State().boxes.empty() ? kExitClean : kExitWouldFail;
}

}  // namespace

int Convert(int argc, char** argv, bool encode) {
    std::string input;
    std::string output;
    const std::string usage = ReadArguments(argc, argv, encode, &input, &output);
    if (!usage.empty()) return Usage(usage);

    std::string bytes;
    if (!treeio::ReadHostFile(input, &bytes)) {
        dryrun::WriteErrorOutput("preflight: " + Message(Msg::kConvertCannotRead, input) + "\n");
        return kExitWouldFail;
    }
    for (char& c : bytes) c = static_cast<char>(~static_cast<unsigned char>(c));
    if (!WriteWhole(output, bytes)) {
        dryrun::WriteErrorOutput("preflight: " + Message(Msg::kConvertCannotWrite, output) + "\n");
        return kExitWouldFail;
    }
    return SayWhatUpdaterReads(bytes, output, encode);
}

}  // namespace preflight
