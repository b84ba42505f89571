// The camera host's pieces: replies, pixel conversion, control files, values.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <random>

#include "analyzer/control_file.h"
#include "analyzer/reply.h"
#include "cli/values.h"
#include "common/log.h"
#include "host/Control.h"
#include "sources/pixels.h"

namespace fleifeisa::host {
namespace {

const std::string kDocument =
    "<ANALYTICS>\n<FRAME DEVID=\"3\" TIMESTAMP=\" 12.5\" SEQ=\"17\"/>\n<TRACKING ANALYZERID=\"5\">"
    "<OBJECT OID=\"3.5.12\">\n<BOX X=\"52\" Y=\"40\" W=\"24\" H=\"48\" DENS=\"61\"/>\n<SHAPE>\n</SHAPE>\n</OBJECT>"
    "<OBJECT OID=\"3.5.0\">\n<BOX X=\"1\" Y=\"0\" W=\"3\" H=\"1\" DENS=\"100\"/>\n<SHAPE>\n</SHAPE>\n</OBJECT>"
    "</TRACKING>\n</ANALYTICS>\n";

std::string analyticsReply(const std::string& document) {
    return "ANALYTICS.CARTRIDGE\r\nStatus: OK\r\nContent-Length: " + std::to_string(document.size()) +
           "\r\nContent-Type: text/xml \r\nTimestamp: 12.5\r\nSequence-Number: 17\r\n\r\n" + document;
}

TEST(Replies, FieldsOfEveryKind) {
    const Reply start = parseReply("ANALYTICS.CARTRIDGE\r\nStatus: OK\r\n\r\n");
    EXPECT_TRUE(start.ok && !start.numbered && !start.detection);
    const Reply learnt = parseReply("ANALYTICS.CARTRIDGE\r\nStatus: OK\r\nTimestamp: 1\r\nSequence-Number:7\r\n\r\n");
    EXPECT_TRUE(learnt.numbered && !learnt.detection && learnt.sequence == 7);
    const Reply empty = parseReply("ANALYTICS.CARTRIDGE\r\nStatus: OK\r\nTimestamp: 1\r\nSequence-Number: 8\r\n\r\n");
    EXPECT_TRUE(empty.detection && empty.sequence == 8 && empty.objects.empty());
    const Reply error = parseReply("ANALYTICS.CARTRIDGE\r\nStatus: ERROR\r\nStatus-text: Line too long.\r\n\r\n");
    EXPECT_TRUE(!error.ok && !error.numbered);
    EXPECT_EQ(error.status_text, "Line too long.");
    const Reply full = parseReply(analyticsReply(kDocument));
    EXPECT_EQ(full.timestamp, "12.5");
    ASSERT_EQ(full.objects.size(), 2u);
    const AnalyzerObject& one = full.objects[0];
    EXPECT_EQ((std::array{one.device, one.analyzer_id, one.id, one.left, one.top, one.width, one.height, one.density}),
              (std::array{3, 5, 12, 40, 16, 24, 48, 61}));
    EXPECT_EQ(full.objects[1].left, 0);  // odd width: the centre is truncated
}

TEST(Replies, LengthIsKnownOnlyWhenAllIsThere) {
    const std::string reply = analyticsReply(kDocument);
    for (std::size_t n = 0; n < reply.size(); ++n) ASSERT_EQ(replyLength(reply.substr(0, n)), 0u) << n;
    EXPECT_EQ(replyLength(reply + "ANALYTICS"), reply.size());
}

TEST(Replies, DamageIsFound) {
    EXPECT_THROW(replyLength("ANALYTICS.CARTRIDGF"), std::runtime_error);
    EXPECT_THROW(replyLength("ANALYTICS.CARTRIDGE\r\nContent-Length: -5\r\n\r\n"), std::runtime_error);
    EXPECT_THROW(replyLength("ANALYTICS.CARTRIDGE\r\n" + std::string(9000, 'x')), std::runtime_error);
    EXPECT_THROW(replyLength("ANALYTICS.CARTRIDGE\r\n" + std::string(9000, 'x') + "\r\n\r\n"), std::runtime_error);
    EXPECT_THROW(replyLength("ANALYTICS.CARTRIDGE\r\nContent-Length: 1048577\r\n\r\n"), std::runtime_error);
    for (const auto& [from, to] : {std::pair{"W=\"24\"", "W=\"0\""},
                                   {"W=\"24\"", "W=\"2147483647\""},
                                   {"W=\"24\"", "W=\"16417\""},
                                   {"H=\"48\"", "H=\"-1\""},
                                   {"X=\"52\"", "X=\"-2147483648\""},
                                   {"X=\"52\"", "X=\"-5\""},     // a box of 24: left of -16
                                   {"Y=\"40\"", "Y=\"16385\""},  // a box of 48: below 16400
                                   {"DENS=\"61\"", "DENS=\"101\""},
                                   {"DENS=\"61\"", "DENS=\"-1\""},
                                   {"3.5.12", "3.5.100000"},
                                   {"3.5.12", "3.5.-1"},
                                   {"3.5.12", "-3.5.1"},
                                   {"3.5.12", "3.5"},
                                   {"DENS=\"61\"", "DENS=\"\""},
                                   {"</ANALYTICS>\n", ""},
                                   {"<SHAPE>", "<SHAPE/>"},
                                   {"X=\"52\"", "X=\"99999999999\""}}) {
        std::string document = kDocument;
        document.replace(document.find(from), std::string(from).size(), to);
        EXPECT_THROW(parseReply(analyticsReply(document)), std::runtime_error) << from << " -> " << to;
    }
    // As many objects as an analyzer ever reports, and one more.
    const std::size_t begin = kDocument.find("<OBJECT"), end = kDocument.find("<OBJECT", begin + 1);
    for (const std::size_t count : {kMaxObjects, kMaxObjects + 1}) {
        std::string document = kDocument.substr(0, begin);
        for (std::size_t i = 0; i < count; ++i) document += kDocument.substr(begin, end - begin);
        const std::string reply = analyticsReply(document + "</TRACKING>\n</ANALYTICS>\n");
        if (count == kMaxObjects)
            EXPECT_EQ(parseReply(reply).objects.size(), count);
        else
            EXPECT_THROW(parseReply(reply), std::runtime_error);
    }
}

// The conversion in floating point, one pixel at a time, from the definition of the colour space.
std::array<int, 3> reference(double y, double u, double v, Matrix matrix, bool full) {
    const double kr = matrix == Matrix::kBt709 ? 0.2126 : matrix == Matrix::kBt2020 ? 0.2627 : 0.299;
    const double kb = matrix == Matrix::kBt709 ? 0.0722 : matrix == Matrix::kBt2020 ? 0.0593 : 0.114;
    const double luma = full ? y / 255 : (y - 16) / 219;
    const double cb = (u - 128) / (full ? 255 : 224), cr = (v - 128) / (full ? 255 : 224);
    const double r = luma + 2 * (1 - kr) * cr, b = luma + 2 * (1 - kb) * cb;
    const double g = (luma - kr * r - kb * b) / (1 - kr - kb);
    const auto byte = [](double x) { return static_cast<int>(std::clamp(std::floor(x * 255 + 0.5), 0.0, 255.0)); };
    return {byte(r), byte(g), byte(b)};
}

// Where the samples of pixel (x, y) of a 7 x 5 picture lie.
struct FormatRow {
    const char* name;
    int luma, luma_row, luma_step;      // index of the first, then to the next ones
    int u, v, row, step, across, down;  // chroma likewise; pixels that share a sample
    int y(int px, int py) const { return luma + py * luma_row + px * luma_step; }
    int chroma(int first, int px, int py) const { return first + py / down * row + px / across * step; }
};

TEST(Pixels, EveryLayoutAgreesWithTheDefinition) {
    constexpr int kW = 7, kH = 5;
    const FormatRow rows[] = {
        {"yuv420p", 0, 7, 1, 35, 47, 4, 1, 2, 2}, {"yuv422p", 0, 7, 1, 35, 55, 4, 1, 2, 1},
        {"yuv444p", 0, 7, 1, 35, 70, 7, 1, 1, 1}, {"yuv440p", 0, 7, 1, 35, 56, 7, 1, 1, 2},
        {"yuv411p", 0, 7, 1, 35, 45, 2, 1, 4, 1}, {"yuv410p", 0, 7, 1, 35, 39, 2, 1, 4, 4},
        {"nv12", 0, 7, 1, 35, 36, 8, 2, 2, 2},    {"nv21", 0, 7, 1, 36, 35, 8, 2, 2, 2},
        {"yuyv422", 0, 16, 2, 1, 3, 16, 4, 2, 1}, {"uyvy422", 1, 16, 2, 0, 2, 16, 4, 2, 1},
    };
    std::mt19937 draw(4);
    for (const FormatRow& row : rows)
        for (const Matrix matrix : {Matrix::kBt601, Matrix::kBt709, Matrix::kBt2020})
            for (const bool full : {false, true}) {
                const PixelLayout layout{*findFormat(row.name), kW, kH, matrix, full};
                std::vector<std::uint8_t> frame(frameBytes(layout)), rgb(kW * kH * 3);
                for (auto& byte : frame) byte = static_cast<std::uint8_t>(draw());
                toRgb(layout, frame, rgb);
                for (int y = 0; y < kH; ++y)
                    for (int x = 0; x < kW; ++x) {
                        const int at[] = {row.y(x, y), row.chroma(row.u, x, y), row.chroma(row.v, x, y)};
                        const auto sample = [&](std::size_t i) { return frame.at(static_cast<std::size_t>(at[i])); };
                        const auto expected = reference(sample(0), sample(1), sample(2), matrix, full);
                        for (std::size_t c = 0; c < 3; ++c)
                            ASSERT_NEAR(rgb[static_cast<std::size_t>(y * kW + x) * 3 + c], expected[c], 1)
                                << row.name << " " << x << "," << y << " channel " << c;
                    }
            }
}

TEST(Pixels, GreyRgbAndDeepSamples) {
    const auto convert = [](const char* name, std::vector<std::uint8_t> frame) {
        const PixelLayout layout{*findFormat(name), 1, 1};
        EXPECT_EQ(frameBytes(layout), frame.size()) << name;
        std::vector<std::uint8_t> rgb(3);
        toRgb(layout, frame, rgb);
        return rgb;
    };
    using Bytes = std::vector<std::uint8_t>;
    EXPECT_EQ(convert("gray", {9}), (Bytes{9, 9, 9}));
    EXPECT_EQ(convert("gray10le", {0xFF, 0x03}), (Bytes{255, 255, 255}));
    EXPECT_EQ(convert("rgb24", {1, 2, 3}), (Bytes{1, 2, 3}));
    EXPECT_EQ(convert("bgra", {1, 2, 3, 4}), (Bytes{3, 2, 1}));
    EXPECT_EQ(convert("rgb0", {1, 2, 3, 4}), (Bytes{1, 2, 3}));
    EXPECT_EQ(convert("yuv420p10le", {0x40, 0, 0, 2, 0, 2}), (Bytes{0, 0, 0}));  // 64, 512, 512: black
    EXPECT_FALSE(findFormat("pal8"));
}

TEST(Pixels, CropAndResize) {
    std::vector<std::uint8_t> picture(6 * 4 * 3);
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i * 3);
    const auto part = crop(picture, 6, {2, 1, 3, 2});
    ASSERT_EQ(part.size(), 18u);
    EXPECT_EQ(part[0], picture[(6 + 2) * 3]);
    EXPECT_EQ(part[17], picture[(12 + 4) * 3 + 2]);
    EXPECT_EQ(resize(picture, 6, 4, 6, 4), picture);
    EXPECT_EQ(resize({std::vector<std::uint8_t>{10, 0, 0, 20, 0, 0, 31, 0, 0, 40, 0, 0}}, 2, 2, 1, 1)[0], 25);
    // 3 to 2: the middle pixel belongs to both halves: (2 * 30 + 60) / 3 and (60 + 2 * 90) / 3.
    const auto two = resize({std::vector<std::uint8_t>{30, 0, 0, 60, 0, 0, 90, 0, 0}}, 3, 1, 2, 1);
    EXPECT_EQ(two[0] * 1000 + two[3], 40080);
    EXPECT_EQ(resize({std::vector<std::uint8_t>{7, 8, 9}}, 1, 1, 5, 3).size(), 45u);
}

TEST(ControlFile, TheAnalyzerReadsWhatIsWritten) {
    const auto root = std::filesystem::temp_directory_path() / ("fleifeisa-units-" + std::to_string(::getpid()));
    const std::string path = controlPath(root.string(), 42);
    ControlParameters values;
    values.bgframes = "17";
    values.color_low = "0.125";
    values.color_high = "0.75";
    values.ir_low = "1.5";
    values.ir_high = "2.5";
    EXPECT_TRUE(writeControlFile(path, controlText(values)));
    ::setenv("FLEIFEISA_ROOT", root.c_str(), 1);
    control read{};
    EXPECT_TRUE(updateControl(42, &read));
    EXPECT_EQ(read.bg_frames, 17);
    EXPECT_EQ(read.color_low, 0.125f);
    EXPECT_EQ(read.color_high, 0.75f);
    EXPECT_EQ(read.ir_low, 1.5f);
    EXPECT_EQ(read.ir_high, 2.5f);

    // The same text leaves the file alone; another one within the same second is still noticed.
    std::time_t seen = 0;
    updated(42, &seen);
    EXPECT_FALSE(writeControlFile(path, controlText(values)));
    EXPECT_FALSE(updated(42, &seen));
    for (const char* frames : {"18", "19", "20"}) {
        values.bgframes = frames;
        EXPECT_TRUE(writeControlFile(path, controlText(values)));
        EXPECT_TRUE(updated(42, &seen)) << frames;
    }
    ::unsetenv("FLEIFEISA_ROOT");
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));
    std::filesystem::remove_all(root);
    EXPECT_THROW(writeControlFile("/proc/nowhere/file", "x"), std::system_error);
}

TEST(Log, IsOneLineOfUtf8WhateverTheTextsHold) {
    const std::array<const char*, 3> rows[] = {
        // message, as text, as JSON
        {"plain \xC3\xA4", "plain \xC3\xA4", "plain \xC3\xA4"},
        {"a \"b\" \\", "a \"b\" \\", "a \\\"b\\\" \\\\"},
        {"bad\xFF\xE2\x82.avi", "bad\uFFFD\uFFFD\uFFFD.avi", "bad\uFFFD\uFFFD\uFFFD.avi"},
        {"two\nlines\x1B[2J", "two\uFFFDlines\uFFFD[2J", "two\uFFFDlines\uFFFD[2J"},
    };
    for (const auto& [message, text, json] : rows)
        for (const bool as_json : {false, true}) {
            setLog(LogLevel::kError, as_json);
            testing::internal::CaptureStderr();
            logError(message, message);
            logWarning("", "not asked for");
            const std::string line = testing::internal::GetCapturedStderr();
            const std::string expected =
                as_json ? std::string(R"("level":"error","camera":")") + json + R"(","message":")" + json + "\"}\n"
                        : std::string("fleifeisa-host: error: ") + text + ": " + text + "\n";
            EXPECT_TRUE(line.ends_with(expected)) << line;
            EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
        }
    setLog(LogLevel::kWarning, false);
}

TEST(Values, TextsForPeople) {
    EXPECT_EQ(withoutPassword("rtsp://me:se@cret@host:554/x?y=a@b"), "rtsp://me:***@host:554/x?y=a@b");
    EXPECT_EQ(withoutPassword("rtsp://host:554/a:b@c"), "rtsp://host:554/a:b@c");
    EXPECT_EQ(parseRegion("160x120+40+0"), (Region{40, 0, 160, 120}));
    for (const char* bad : {"", "320", "320x", "x240", "320x240x", "-1x4", "0x4", "99999x4"})
        EXPECT_THROW(parseSize(bad), ValueError) << bad;
    for (const char* bad : {"160x120", "160x120+1", "160x120+1+-1"}) EXPECT_THROW(parseRegion(bad), ValueError) << bad;
    for (const char* bad : {"", "x", "-1", "0.5 ", "nan", "inf"}) EXPECT_THROW(parseThreshold(bad), ValueError) << bad;
}

}  // namespace
}  // namespace fleifeisa::host
