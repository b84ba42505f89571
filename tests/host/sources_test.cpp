// Where frames come from, and what may be said about it: command lines, secrets, URLs, images, waiting, repeating.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cli/values.h"
#include "common/backoff.h"
#include "common/log.h"
#include "common/repeats.h"
#include "common/secrets.h"
#include "sources/ffmpeg_command.h"
#include "sources/images.h"
#include "sources/live_clock.h"
#include "sources/protocols.h"
#include "sources/source.h"

namespace fleifeisa::host {
namespace {

namespace fs = std::filesystem;

class Directory {
 public:
    Directory() : path_(fs::temp_directory_path() / ("fleifeisa-sources-" + std::to_string(::getpid()))) {
        fs::create_directories(path_);
    }
    ~Directory() { fs::remove_all(path_); }
    std::string write(const std::string& name, const std::string& text,
                      fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) const {
        std::ofstream(path_ / name) << text;
        fs::permissions(path_ / name, mode);
        return path_ / name;
    }

 private:
    fs::path path_;
};

/// What stands between the options for reports and "-map", blanks between; then the script.
std::string inputOf(const SourceOptions& options) {
    const FfmpegCommand command = ffmpegCommand(options);
    std::string text;
    for (std::size_t i = 6; i < command.argv.size() && command.argv[i] != "-map"; ++i) {
        const bool formats =
            command.argv[i - 1] == "-format_whitelist" && command.argv[i].find("matroska") != std::string::npos;
        text += (text.empty() ? "" : " ") + (formats ? "FORMATS" : command.argv[i]);
    }
    if (!command.script.empty()) text += " << " + command.script;
    if (const std::size_t at = text.find(selfContainedFormats()); at != std::string::npos)
        text.replace(at, selfContainedFormats().size(), "FORMATS");
    return text;
}

TEST(FfmpegCommand, InputOfEveryKindOfSource) {
    const Directory directory;
    const std::string video = directory.write("a.avi", "x"), image = directory.write("a.bmp", "x");
    const std::string live = " -fflags nobuffer -flags low_delay -analyzeduration 1000000";
    const std::string only = " -format_whitelist FORMATS";
    const std::string listed = "option analyzeduration '1000000'\noption format_whitelist 'FORMATS'\n";
    const std::string concat = " -analyzeduration 1000000 -f concat -safe 0";
    using Words = std::vector<std::string>;
    const struct {
        std::string source;
        Words options;
        bool redirects;
        std::string expected;
    } rows[] = {
        {video, {}, false, "-protocol_whitelist file" + only + " -i file:" + video},
        {image, {}, false, "-protocol_whitelist file -f image2 -pattern_type none -i file:" + image},
        {"/dev/null", {}, false, "-f v4l2 -i /dev/null"},
        {"/dev/null", {"-f", "rawvideo", "-framerate", "5"}, false, "-f rawvideo -framerate 5 -i /dev/null"},
        {"rtsp://h/1", {}, false, "-rtsp_transport tcp" + live + only + " -protocol_whitelist tcp -i rtsp://h/1"},
        {"rtsps://h/1", {}, false, "-rtsp_transport tcp" + live + only + " -protocol_whitelist tls,tcp -i rtsps://h/1"},
        {"rtsp://h/1",
         {"-rtsp_transport", "udp", "-analyzeduration", "9", "-re"},
         false,
         "-fflags nobuffer -flags low_delay" + only +
             " -protocol_whitelist tcp,rtp,udp -rtsp_transport udp -analyzeduration 9 -re -i rtsp://h/1"},
        {"http://h/1",
         {},
         false,
         live.substr(1) + only + " -max_redirects 0 -protocol_whitelist http,tcp -i http://h/1"},
        {"http://h/1", {"-protocol_whitelist", "all"}, true, live.substr(1) + " -protocol_whitelist all -i http://h/1"},
        {"https://h/1",
         {},
         true,
         live.substr(1) + " -protocol_whitelist https,tls,tcp,http,https,tls,tcp,crypto,data -i https://h/1"},
        {"udp://@239.0.0.1:1234",
         {},
         false,
         live.substr(1) + only + " -protocol_whitelist udp -i udp://@239.0.0.1:1234"},
        {"rtsp://u:p'w@h/1",
         {},
         false,
         "-fflags nobuffer -flags low_delay -protocol_whitelist pipe,tcp" + concat +
             " -i pipe:0 << ffconcat version 1.0\nfile 'rtsp://u:p'\\''w@h/1'\noption rtsp_transport 'tcp'\n" + listed},
        {"http://h/1?pwd=x",
         {"-user_agent", "me", "-re", "-hwaccel", "none"},
         false,
         "-fflags nobuffer -flags low_delay -protocol_whitelist pipe,http,tcp" + concat +
             " -re -hwaccel none -i pipe:0 << ffconcat version 1.0\nfile 'http://h/1?pwd=x'\n" + listed +
             "option max_redirects '0'\noption user_agent 'me'\n"},
        {"http://h/1",
         {"-headers", "Authorization: Basic Zm9vOmJhcg"},
         true,
         "-fflags nobuffer -flags low_delay -protocol_whitelist pipe,http,tcp,http,https,tls,tcp,crypto,data" + concat +
             " -i pipe:0 << ffconcat version 1.0\nfile 'http://h/1'\noption analyzeduration '1000000'\n"
             "option headers 'Authorization: Basic Zm9vOmJhcg'\n"},
    };
    for (const auto& row : rows) {
        SourceOptions options;
        options.source = row.source;
        options.ffmpeg_input_options = row.options;
        options.redirects = row.redirects;
        EXPECT_EQ(inputOf(options), row.expected) << row.source;
    }
    for (const char* playlist : {"hls", "dash", "concat", "sdp", "imf", "image2"})
        EXPECT_EQ(("," + std::string(selfContainedFormats()) + ",").find("," + std::string(playlist) + ","),
                  std::string::npos);
}

TEST(Secrets, AreHiddenInEveryForm) {
    const std::array<const char*, 2> rows[] = {
        {"rtsp://host:554/stream1", "rtsp://host:554/stream1"},
        {"rtsp://admin:WRONGpw@10.0.0.7/s: 401", "rtsp://***@10.0.0.7/s: 401"},
        {"http://h/s?user=admin&pwd=x", "http://h/s?***"},
        {"http://h/s?user=admin&pwd=x: failed", "http://h/s?***: failed"},
        {"rtsp://admin:pa/ss@h/s", "rtsp://***@h/s"},
        {"rtsp://admin:p?a#ss@h/s", "rtsp://***@h/s"},
        {"rtsp://me:se@cret@host:554/x?y=a", "rtsp://***@host:554/x?***"},
        {"rtsp://tokentoken@h/s", "rtsp://***@h/s"},
        {"rtsp://ip/user=admin_password=x_channel=1.sdp", "rtsp://ip/***"},
        {"rtsp://ip/user%3Dadmin/video", "rtsp://ip/***/video"},
        {"rtsp://ip/h264Preview_01_main/2", "rtsp://ip/h264Preview_01_main/2"},
        {"rtsps://ip:7441/AbCdEf0123456789", "rtsps://ip:7441/***"},
        {"tried 'http://a:b@c/d', then \"srt://e?passphrase=1\".", "tried 'http://***@c/d', then \"srt://e?***\"."},
        {"x rtsp://a:b@c rtsp://d:e@f y", "x rtsp://***@c rtsp://***@f y"},
        {"tcp://127.0.0.1:1?timeout=0 failed", "tcp://127.0.0.1:1?*** failed"},
        {"no URL: a/b?c=d@e", "no URL: a/b?c=d@e"},
    };
    for (const auto& [text, expected] : rows) EXPECT_EQ(withoutSecrets(text), expected);

    learnSecretsOf("rtsp://admin:Tr%40ub4dor@h/AAAABBBBCCCC1234?token=zyxw-1&channel=main&pin=12");
    learnSecretsOf("rtsp://h/user=admin_password=hunter22_channel=1");
    learnSecretsOf("rtsp://lonetoken@h/");
    learnSecretsOf("rtsp://admin:abc@h/");
    EXPECT_EQ(withoutSecrets("Tr%40ub4dor Tr@ub4dor AAAABBBBCCCC1234 zyxw-1 hunter22 lonetoken"),
              "*** *** *** *** *** ***");
    EXPECT_EQ(withoutSecrets("admin main 12 abc channel"), "admin main 12 abc channel");
}

TEST(Secrets, NamesHoldNone) {
    const std::array<const char*, 3> rows[] = {
        // source, for people, as a camera's name
        {"/srv/vtest.avi", "vtest", "vtest"},
        {"/srv/G\xC3\xA4rten 2.mp4", "G\xC3\xA4rten 2", "G__rten_2"},
        {"pictures/", "pictures", "pictures"},
        {"list:/a/some.txt", "some", "some"},
        {"scene:street?seed=3", "street", "street"},
        {"rtsp://u:p@10.0.0.7:554/stream1", "stream1", "stream1"},
        {"rtsp://10.0.0.7:554/user=admin_password=x", "10.0.0.7:554", "10_0_0_7_554"},
        {"rtsp://u:pa/ss@cam/", "cam", "cam"},
        {"http://cam?user=a&pwd=b/c", "cam", "cam"},
        {"/", "camera", "camera"},
    };
    for (const auto& [source, title, name] : rows) {
        EXPECT_EQ(baseName(source), title);
        EXPECT_EQ(cameraName(source), name);
        EXPECT_TRUE(isCameraName(cameraName(source)));
    }
    EXPECT_TRUE(isCameraName(cameraName(std::string(300, 'x'))));
    for (const char* bad : {"", "a b", "a/b", "a.b", "\xC3\xA4"}) EXPECT_FALSE(isCameraName(bad)) << bad;
    EXPECT_FALSE(isCameraName(std::string(65, 'x')));
}

TEST(Urls, Faults) {
    const std::pair<const char*, const char*> rows[] = {
        {"rtsp://u:p@h:554/s", ""},
        {"rtsp://[fe80::1]:554/s", ""},
        {"udp://:1234", ""},
        {"http://h", ""},
        {"rtsp://h/a@b:c", ""},
        {"rtps://h/s", "unknown protocol 'rtps'"},
        {"file:///etc/passwd", "unknown protocol 'file'"},
        {"rtsp://", "names no host"},
        {"rtsp://u:p@:554/", "names no host"},
        {"rtsp://h:99999/", "port"},
        {"rtsp://h:/", "port"},
        {"rtsp://u:pa/ss@h/", "%2F"},
        {"rtsp://h/a b", "%20"},
        {"rtsp://[fe80::1/", "brackets"},
    };
    for (const auto& [url, words] : rows) {
        const std::string fault = urlFault(url);
        EXPECT_EQ(fault.empty(), std::string(words).empty()) << url << ": " << fault;
        EXPECT_NE(fault.find(words), std::string::npos) << url << ": " << fault;
    }
    for (const char* file : {"a.avi", "C://x/y", "/a/b://c", "://x"})
        EXPECT_EQ(isUrl(file), std::string(file) == "C://x/y");
}

TEST(Credentials, FromAFileOfOnesOwnOrTheEnvironment) {
    const Directory directory;
    const std::string good = directory.write("good", "admin:p@ss:w/rd\nmore\n");
    ::setenv("FLEIFEISA_TEST_CREDENTIALS", "me:se cret", 1);
    EXPECT_EQ(withCredentials("rtsp://h/s", readCredentials(good)), "rtsp://admin:p%40ss%3Aw%2Frd@h/s");
    EXPECT_EQ(withCredentials("rtsp://old:one@h/s@t", readCredentials("env:FLEIFEISA_TEST_CREDENTIALS")),
              "rtsp://me:se%20cret@h/s@t");
    EXPECT_EQ(withoutSecrets("p@ss:w/rd p%40ss%3Aw%2Frd se cret"), "*** *** ***");
    using enum fs::perms;
    const std::pair<std::string, const char*> rows[] = {
        {directory.write("open", "a:b", owner_read | group_read), "others may read"},
        {directory.write("world", "a:b", owner_read | others_read), "others may read"},
        {directory.write("empty", ""), "USER:PASSWORD"},
        {directory.write("half", "user"), "USER:PASSWORD"},
        {"/nowhere/file", "No such file"},
        {"/", "regular file"},
        {"env:FLEIFEISA_TEST_NOTHING", "no environment variable"},
    };
    for (const auto& [where, words] : rows) {
        try {
            readCredentials(where);
            ADD_FAILURE() << where;
        } catch (const SourceError& error) {
            const std::string what = error.what();
            EXPECT_NE(what.find(words), std::string::npos) << what;
        }
    }
}

TEST(Images, NaturalOrder) {
    const std::vector<std::string> sorted = {"a",
                                             "a1",
                                             "a01",
                                             "a1b",
                                             "a2",
                                             "a10",
                                             "a10b2",
                                             "a10b10",
                                             "a100",
                                             "b",
                                             "b-1",
                                             "b99999999999999999999998",
                                             "b99999999999999999999999",
                                             "c"};
    std::vector<std::string> names = sorted;
    std::ranges::reverse(names);
    std::ranges::sort(names, naturalLess);
    std::vector<std::string> expected = sorted;
    std::swap(expected[1], expected[2]);  // equal numbers: by their bytes
    EXPECT_EQ(names, expected);
    for (const char* name : {"a.JPG", "a.jpeg", "a\n.png", "a.ppm", "a.bmp", "a.tiff", "a.webp"})
        EXPECT_TRUE(isImageName(name));
    for (const char* name : {"a.txt", "jpg", "a.jpg.part", ".jpg/x"}) EXPECT_FALSE(isImageName(name)) << name;
}

TEST(Waiting, DoublesAndBeginsAnewAfterSoundWork) {
    Backoff backoff({0.5, 30, std::chrono::seconds(10)});
    const Clock::time_point zero{};
    const auto at = [zero](double s) { return zero + seconds(s); };
    EXPECT_LE(backoff.nextTry(), zero);
    std::vector<double> waits;
    for (int i = 0; i < 9; ++i) {
        backoff.began(at(i * 100));
        waits.push_back(backoff.failed(at(i * 100 + 10)));  // ten seconds are not yet sound
    }
    EXPECT_EQ(waits, (std::vector<double>{0.5, 1, 2, 4, 8, 16, 30, 30, 30}));
    EXPECT_EQ(backoff.nextTry(), at(840));
    backoff.began(at(1000));
    EXPECT_EQ(backoff.failed(at(1020), false), 30);  // hung for long, without any use
    backoff.began(at(2000));
    EXPECT_EQ(backoff.failed(at(2010.5)), 0.5);
    EXPECT_EQ(backoff.nextTry(), at(2011));
}

TEST(Repeats, AreCountedAndNotLost) {
    RepeatLimiter limiter;
    const auto at = [](int s) { return Clock::time_point{} + std::chrono::seconds(s); };
    std::vector<std::pair<int, std::int64_t>> said;
    for (int s = 0; s <= 1000; s += 30)
        if (const auto held = limiter.admit("a", at(s))) said.emplace_back(s, *held);
    EXPECT_EQ(said, (std::vector<std::pair<int, std::int64_t>>{{0, 0}, {60, 1}, {180, 3}, {420, 7}, {900, 15}}));
    EXPECT_EQ(limiter.admit("b", at(1000)), 0);
    EXPECT_FALSE(limiter.admit("b", at(1001)));
    EXPECT_TRUE(limiter.expired(at(1119)).empty());
    const auto gone = limiter.expired(at(1120));
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].message + std::to_string(gone[0].count), "b1");
    EXPECT_EQ(limiter.admit("b", at(1121)), 0);  // forgotten, so it is new
    // After a day of repeating it is said once an hour.
    RepeatLimiter day;
    int lines = 0;
    for (int s = 0; s < 2 * 86400; s += 30) lines += day.admit("a", at(s)) ? 1 : 0;
    EXPECT_NEAR(lines, 48 + 6, 1);
}

TEST(Log, IsOneLineOfUtf8WhateverTheTextsHold) {
    const std::array<const char*, 3> rows[] = {
        // message, as text, as JSON
        {"plain \xC3\xA4", "plain \xC3\xA4", "plain \xC3\xA4"},
        {"a \"b\" \\", "a \"b\" \\", "a \\\"b\\\" \\\\"},
        {"bad\xFF\xE2\x82.avi", "bad\uFFFD\uFFFD\uFFFD.avi", "bad\uFFFD\uFFFD\uFFFD.avi"},
        {"two\nlines\x1B[2J", "two\uFFFDlines\uFFFD[2J", "two\uFFFDlines\uFFFD[2J"},
        {"rtsp://a:b@c", "rtsp://***@c", "rtsp://***@c"},
    };
    for (const auto& [message, text, json] : rows)
        for (const bool as_json : {false, true}) {
            setLog(LogLevel::kError, as_json);
            testing::internal::CaptureStderr();
            logError(message, message);
            logError(message, message);
            logWarning("", "not asked for");
            const std::string line = testing::internal::GetCapturedStderr();
            const std::string expected =
                as_json ? std::string(R"("level":"error","camera":")") + json + R"(","message":")" + json + "\"}\n"
                        : std::string("fleifeisa-host: error: ") + text + ": " + text + "\n";
            EXPECT_TRUE(line.ends_with(expected)) << line;
            EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
            testing::internal::CaptureStderr();
            flushLog();
            EXPECT_NE(testing::internal::GetCapturedStderr().find(" (again 1 times)"), std::string::npos);
        }
    setLog(LogLevel::kWarning, false);
}

TEST(Values, TextsOfUsers) {
    EXPECT_EQ(parseRegion("160x120+40+0"), (Region{40, 0, 160, 120}));
    SourceOptions scaled;
    for (const char* bad : {"", "8", "320x", "x240", "320x240x", "-1x4", "0x4", "99999x4", "99999", "Full"})
        EXPECT_THROW(parseSize(bad, scaled), ValueError) << bad;
    for (const char* bad : {"160x120", "160x120+1", "160x120+1+-1"}) EXPECT_THROW(parseRegion(bad), ValueError) << bad;
    for (const char* bad : {"", "x", "-1", "0.5 ", "nan", "inf"}) EXPECT_THROW(parseThreshold(bad), ValueError) << bad;
    EXPECT_EQ(parseMoment("1970-01-01T00:00:00Z"), 0);
    EXPECT_EQ(parseMoment("2026-03-01T12:00:00.25Z"), 1'772'366'400'250'000'000);
    EXPECT_EQ(parseMoment("2026-03-01 13:30:00.25+01:30"), 1'772'366'400'250'000'000);
    EXPECT_EQ(parseMoment("2024-02-29T23:59:59-00:30"), 1'709'252'999'000'000'000);
    for (const char* bad : {"", "2026-03-01", "2026-02-29T00:00:00Z", "2026-03-01T24:00:00Z", "2026-03-01T12:00:00",
                            "2026-03-01T12:00:00.Z", "2026-03-01T12:00:00Zx", "2026-03-01T12:00:00+1", "x"})
        EXPECT_THROW(parseMoment(bad), ValueError) << bad;
}

TEST(Regions, ThatLeaveThePictureAreRefused) {
    const std::pair<Region, bool> rows[] = {{{0, 0, 96, 64}, true},
                                            {{10, 20, 86, 44}, true},
                                            {{10, 20, 87, 44}, false},
                                            {{10, 20, 86, 45}, false},
                                            {{96, 0, 1, 1}, false}};
    for (const auto& [region, inside] : rows) {
        SourceOptions options;
        options.source = "scene:street?size=96x64&frames=1";
        options.region = region;
        EXPECT_EQ(sourceFault(options).empty(), inside);
        RawFrame frame;
        const Event never;
        const auto source = openSource(options, never);
        if (inside)
            EXPECT_TRUE(source->next(frame));
        else
            EXPECT_THROW(source->next(frame), SourceError);
    }
}

TEST(LiveClock, TimesRiseAndFollowSteps) {
    constexpr std::int64_t kSecond = 1'000'000'000, kStart = 1000 * kSecond;
    const struct {
        std::int64_t wall, steady, time, step;  ///< wall and time from the start
    } rows[] = {
        {0, 5, 0, 0},
        {kSecond, 5 + kSecond, kSecond, 0},
        {kSecond, 5 + kSecond, kSecond + 1, 0},                                // the same moment
        {5 * kSecond, 5 + 3 * kSecond, 3 * kSecond, 0},                        // two seconds are no step
        {5 * kSecond + 1, 5 + 3 * kSecond, 5 * kSecond + 1, 2 * kSecond + 1},  // more are
        {6 * kSecond, 5 + 4 * kSecond, 6 * kSecond + 1, 0},
        {-9 * kSecond, 5 + 5 * kSecond, -9 * kSecond, -16 * kSecond - 1},  // back
        {-8 * kSecond, 5 + 6 * kSecond, -8 * kSecond, 0},
    };
    LiveClock clock;
    for (const auto& row : rows) {
        const LiveClock::Reading reading{kStart + row.wall, row.steady};
        const LiveClock::Moment moment = clock.ofFrame(reading);
        EXPECT_EQ(moment.time_ns - kStart, row.time);
        EXPECT_EQ(moment.step_ns, row.step);
        EXPECT_LE(std::abs(clock.now(reading) - moment.time_ns), 1);
    }
}

}  // namespace
}  // namespace fleifeisa::host
