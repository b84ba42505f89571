// fleifeisa-host: the service that owns the cameras.
#include <fcntl.h>
#include <sysexits.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "camera/supervisor.h"
#include "cli/batch_options.h"
#include "cli/commands.h"
#include "cli/compare_command.h"
#include "cli/nearest.h"
#include "cli/rules_config.h"
#include "cli/store_commands.h"
#include "cli/tune_command.h"
#include "cli/user_commands.h"
#include "cli/values.h"
#include "common/log.h"
#include "common/secrets.h"
#include "scenes/acts.h"
#include "scenes/scene.h"

namespace fleifeisa::host {
namespace {

/// Turns a value parser into a CLI check and setter in one.
template <typename Parse, typename Set>
auto valueOption(Parse parse, Set set) {
    return [parse, set](const std::string& text) {
        try {
            set(parse(text));
        } catch (const ValueError& error) {
            throw CLI::ValidationError("'" + text + "': " + error.what());
        }
    };
}

void addSourceOptions(CLI::App& app, CameraConfig& camera) {
    SourceOptions& source = camera.source;
    app.add_option("SOURCE", source.source,
                   "video file, directory of images, list:FILE, URL, /dev/videoN, scene:NAME, recording")
        ->required();
    app.add_option("--rate", source.rate, "at most so many frames a second; for images: their rate (10)")
        ->check(CLI::Range(0.001, 1000.0));
    app.add_option("--idle-rate", source.idle_rate,
                   "while nothing moves, analyze so many frames a second (saves processor time)")
        ->check(CLI::Range(kLeastIdleRate, 1000.0));
    app.add_option("--frames", source.frames, "end after so many frames")->check(CLI::NonNegativeNumber);
    app.add_option_function<std::string>("--region",
                                         valueOption(parseRegion, [&source](const Region& r) { source.region = r; }),
                                         "cut out a part first: WIDTHxHEIGHT+LEFT+TOP");
    app.add_option_function<std::string>(
        "--size",
        valueOption([&source](const std::string& text) { return parseSize(text, source), true; }, [](bool) {}),
        "scale to WIDTHxHEIGHT, or down to so many pixels on the longer side (384), or full: as it comes");
    app.add_option_function<std::string>("--matrix",
                                         valueOption(parseMatrix, [&source](Matrix m) { source.matrix = m; }),
                                         "colours of the video: bt601, bt709, bt2020 (else as the video says)");
    app.add_option_function<std::string>(
        "--range", valueOption(parseFullRange, [&source](bool full) { source.full_range = full; }),
        "levels of the video: full or limited (else as the video says)");
    // Not bound to the field: an absent flag must leave it unset, not false.
    app.add_flag_callback(
        "--live", [&source] { source.live = true; },
        "treat as live: wall clock times, newest frame wins, reopened at its end");
    app.add_flag_callback(
        "--no-live", [&source] { source.live = false; }, "treat a stream as a file: every frame, once");
    app.add_flag("--loop", source.loop, "begin anew at the end");
    app.add_flag("--realtime", source.realtime, "play a file at its own speed");
    app.add_option_function<std::string>(
        "--start-time", valueOption(parseMoment, [&source](std::int64_t moment) { source.start_time_ns = moment; }),
        "of a file: when its first frame was taken (2026-03-01T12:00:00Z), so that outputs carry dates");
    app.add_option("--credentials", source.credentials,
                   "USER:PASSWORD of a URL, from a file that only its owner may read, or from env:NAME");
    app.add_flag("--redirects", source.redirects, "follow redirects and playlists of a URL, wherever they lead");
    app.add_option("--ffmpeg-option", source.ffmpeg_input_options,
                   "an option for ffmpeg's input, such as --ffmpeg-option=-rtsp_transport --ffmpeg-option=udp");
    app.add_option("--stall-timeout", source.stall_seconds,
                   "seconds without a frame after which a source is opened again (20)")
        ->check(CLI::Range(0.1, 86400.0));
}

void addAnalyzerOptions(CLI::App& app, CameraConfig& camera, FilterChoice& said, std::string& program) {
    ControlParameters& control = camera.control;
    const auto threshold = [&app](const char* name, std::optional<std::string>& field, const char* help) {
        app.add_option_function<std::string>(
            name, valueOption(parseThreshold, [&field](const std::string& v) { field = v; }), help);
    };
    app.add_option("--analyzer", program, "the analyzer's executable (else beside this program, or in PATH)");
    app.add_option_function<std::string>("--type",
                                         valueOption(parseImageType,
                                                     [&camera, &said](ImageType type) {
                                                         camera.analyzer.infrared = type == ImageType::kInfrared;
                                                         camera.type_by_picture = type == ImageType::kByPicture;
                                                         said.type = true;
                                                     }),
                                         "image type: color (default), ir, or auto: as the picture is");
    app.add_option("--device", camera.analyzer.device, "device number (1)")->check(CLI::Range(0, 2147483647));
    app.add_option("--analyzer-id", camera.analyzer.analyzer_id, "analyzer number (1)")
        ->check(CLI::Range(0, 2147483647));
    app.add_option_function<int>(
           "--bgframes", [&control](int n) { control.bgframes = std::to_string(n); },
           "frames of learning before detection begins (50)")
        ->check(CLI::Range(1, 1000000));
    threshold("--color-low", control.color_low, "low confidence threshold of color images (0.25)");
    threshold("--color-high", control.color_high, "high confidence threshold of color images (0.5)");
    threshold("--ir-low", control.ir_low, "low confidence threshold of infrared images (1.0)");
    threshold("--ir-high", control.ir_high, "high confidence threshold of infrared images (2.0)");
    app.add_option("--answer-timeout", camera.answer_seconds, "seconds after which an analyzer counts as hung (10)")
        ->check(CLI::Range(0.1, 86400.0));
}

void addTrackOptions(CLI::App& app, PlayOptions& options) {
    CameraConfig& camera = options.camera;
    FilterChoice& filter = options.filter;
    app.add_option_function<std::string>(
        "--profile", valueOption(parseProfile, [&camera](const std::string& name) { camera.profile = name; }),
        "a set of parameters for a kind of scene, behind what is said otherwise: " + profileNames());
    app.add_option_function<std::string>(
        "--mask", valueOption(parseMask, [&camera](const Mask& mask) { camera.source.masks.push_back(mask); }),
        "paint a polygon over, in shares of the picture: \"0,0 1,0 1,0.2 0,0.2\"; may be repeated");
    app.add_option_function<std::string>(
        "--private",
        valueOption(parseMask, [&camera](const Mask& area) { camera.source.private_areas.push_back(area); }),
        "black in every picture made here, and nothing is looked for there: a polygon as of --mask; may be repeated");
    app.add_option_function<std::string>("--tracks",
                                         valueOption(parseRawTracks, [&camera](bool raw) { camera.raw_tracks = raw; }),
                                         "filtered (default), or raw: the analyzer's ids as they come");
    app.add_option_function<double>(
           "--least-area", [&filter](double share) { filter.least_area = share; },
           "of a track, as a share of the picture (0.0005)")
        ->check(CLI::Range(0.0, 1.0));
    app.add_flag_function(
        "--shadow-test,!--no-shadow-test", [&filter](std::int64_t on) { filter.shadow_test = on > 0; },
        "leave out what is only darker (on; costs dark clothes)");
    app.add_flag_function(
        "--split-people,!--no-split-people", [&filter](std::int64_t on) { filter.split_people = on > 0; },
        "two people beside each other become two (off)");
}

void addRuleOptions(CLI::App& app, CameraConfig& camera) {
    Rules& rules = camera.rules;
    const auto add = [&rules](const char* kind) {
        return [&rules, kind](const std::string& text) {
            addRule(rules, kind + text);
            return true;
        };
    };
    app.add_option_function<std::string>(
           "--zone", valueOption(add("zone:"), [](bool) {}),
           "watch an area, in shares of the picture: \"yard=0.1,0.5 0.9,0.5 0.9,1\"; may be repeated")
        ->take_all();
    app.add_option_function<std::string>(
           "--line", valueOption(add("line:"), [](bool) {}),
           "count who crosses: \"gate=0.5,0.2 0.5,0.9\", forward is from its left to its right; may be repeated")
        ->take_all();
}

/// What is said nowhere: by the profile, else as a single run has it.
void completePlay(PlayOptions& options) {
    applyProfile(options.camera, options.filter);
    if (!options.camera.control.bgframes) options.camera.control.bgframes = "50";
}

void nameAfterSource(CameraConfig& camera) {
    learnSecretsOf(camera.source.source);
    camera.name = cameraName(camera.source.source);
    camera.title = baseName(camera.source.source);
}

void addPlay(CLI::App& app, int& code) {
    auto options = std::make_shared<PlayOptions>();
    CLI::App* play =
        app.add_subcommand("play", "One source through the analyzer: outputs, and a table of what was tracked.");
    addSourceOptions(*play, options->camera);
    addAnalyzerOptions(*play, options->camera, options->filter, options->analyzer);
    addTrackOptions(*play, *options);
    addRuleOptions(*play, options->camera);
    play->add_option("--state", options->state,
                     "keep events and tracks in the store of this directory (a file needs --start-time)");
    play->add_option("--out", options->out, "directory for the outputs (out)");
    play->add_option("--output", options->outputs,
                     "an output instead of the usual ones: TYPE or TYPE=PATH (- is standard output); may be repeated");
    Rotation& rotation = options->rotation;
    play->add_option_function<std::string>(
        "--rotate-size", valueOption(parseBytes, [&rotation](std::uint64_t bytes) { rotation.bytes = bytes; }),
        "begin a new file before one grows beyond so much, such as 100MB (PATH.1, PATH.2 ... are the earlier ones)");
    play->add_option_function<double>(
            "--rotate-hours", [&rotation](double hours) { rotation.seconds = hours * 3600; },
            "begin a new file when one is so old")
        ->check(CLI::Range(0.001, 1e5));
    play->add_option("--rotate-keep", rotation.keep, "keep so many earlier files (all)")->check(CLI::NonNegativeNumber);
    play->add_flag("-q,--quiet", options->quiet, "no progress, no table");
    play->footer(
        "Examples:\n"
        "  fleifeisa-host play scene:street\n"
        "  fleifeisa-host play gate.mp4 --out gate --output jsonl --output report\n"
        "  fleifeisa-host play rtsp://user:secret@camera.local/stream --rate 10 --size 640x360\n"
        "  fleifeisa-host play road.mp4 --profile traffic --mask \"0,0 1,0 1,0.2 0,0.2\"\n"
        "  fleifeisa-host play road.mp4 --line \"lane=0,0.75 1,0.75\" --output events=-\n"
        "  fleifeisa-host play thermal.mkv --type ir --bgframes 30\n");
    play->callback([options, &code] {
        CameraConfig& camera = options->camera;
        nameAfterSource(camera);
        completePlay(*options);
        code = playCommand(*options);
    });
}

void addRun(CLI::App& app, int& code) {
    auto options = std::make_shared<RunOptions>();
    CLI::App* run = app.add_subcommand("run", "All cameras of a configuration file, until they end or a signal comes.");
    run->add_option("CONFIG", options->config, "configuration file (TOML)")->required();
    run->add_flag("--check-config", options->check_only, "check the file, say what is wrong with it, and end");
    run->add_flag("--print-config", options->print_only,
                  "print what is in force, with what was changed on the page, and where each value comes from");
    run->add_option("--analyzer", options->analyzer,
                    "the analyzer's executable (else as the file says, beside this program, or in PATH)");
    run->footer(
        "SIGHUP reads the file again: cameras that changed are restarted, new control\n"
        "parameters reach running analyzers, all others go on undisturbed.\n\n"
        "Examples:\n"
        "  fleifeisa-host run --check-config cameras.toml\n"
        "  fleifeisa-host --verbose --log-format json run cameras.toml\n");
    options->version = FLEIFEISA_VERSION;
    run->callback([options, &code] { code = runCommand(*options); });
}

void addReplay(CLI::App& app, int& code) {
    auto options = std::make_shared<ReplayOptions>();
    CLI::App* replay = app.add_subcommand("replay", "The exact requests of a recording, once more.");
    replay->add_option("FILE", options->recording, "a recording (play --output recording)")->required();
    replay->add_flag("--verify", options->verify, "compare every reply and every track with the recorded run");
    replay->add_option("--out", options->out, "directory for the outputs (out)");
    replay->add_option("--output", options->outputs, "an output, as play makes it: TYPE or TYPE=PATH; may be repeated");
    replay->add_option("--replies", options->replies, "write the replies' exact bytes to this file");
    replay->add_option("--analyzer", options->analyzer, "the analyzer's executable");
    replay->footer(
        "Examples:\n"
        "  fleifeisa-host play gate.mp4 --output recording=gate.rec\n"
        "  fleifeisa-host replay gate.rec --verify\n");
    replay->callback([options, &code] { code = replayCommand(*options); });
}

void addReport(CLI::App& app, int& code) {
    auto options = std::make_shared<PlayOptions>();
    auto path = std::make_shared<std::string>("report.html");
    CLI::App* report = app.add_subcommand("report", "One page (HTML) about a file: tracks, timeline, thumbnails.");
    addSourceOptions(*report, options->camera);
    addAnalyzerOptions(*report, options->camera, options->filter, options->analyzer);
    addTrackOptions(*report, *options);
    addRuleOptions(*report, options->camera);
    report->add_option("-o,--output", *path, "the page (report.html)");
    report->footer("Example:\n  fleifeisa-host report gate.mp4 -o gate.html\n");
    report->callback([options, path, &code] {
        nameAfterSource(options->camera);
        completePlay(*options);
        options->outputs = {"report=" + *path};
        options->quiet = ::isatty(STDERR_FILENO) == 0;
        code = playCommand(*options);
    });
}

/// What can be done with stored events.
void addEventActs(CLI::App& events, const std::shared_ptr<EventsOptions>& options, int& code) {
    auto ids = std::make_shared<std::vector<std::string>>();
    auto out = std::make_shared<std::string>();
    CLI::App* copy = events.add_subcommand("export", "Copies events with pictures, clips and a page to read them.");
    copy->add_option("ID", *ids, "events, such as gate-12; none: all that the filter finds");
    copy->add_option("-o,--out", *out, "a folder, or NAME.zip (else a zip in the state directory's exports)");
    copy->fallthrough();
    copy->callback([options, ids, out, &code] { code = exportCommand(*options, *ids, *out); });
    for (const auto& [verb, text] :
         {std::pair("keep", "Events that are never aged out."), std::pair("unkeep", "They may be aged out again."),
          std::pair("delete", "Row, pictures, clip, and exports in the state directory.")}) {
        CLI::App* act = events.add_subcommand(verb, text);
        act->add_option("ID", *ids, "events, such as gate-12")->required();
        act->fallthrough();
        act->callback(
            [options, ids, name = std::string(verb), &code] { code = eventActCommand(options->state, name, *ids); });
    }
}

void addEvents(CLI::App& app, int& code) {
    auto options = std::make_shared<EventsOptions>();
    EventFilter& filter = options->filter;
    const std::int64_t now_ns = std::chrono::nanoseconds(std::chrono::system_clock::now().time_since_epoch()).count();
    const auto time = [now_ns](std::int64_t& field) {
        return valueOption([now_ns](const std::string& text) { return parseTime(text, now_ns); },
                           [&field](std::int64_t value) { field = value; });
    };
    CLI::App* events = app.add_subcommand("events", "What happened, from the store; or what a rule would have told.");
    events->add_option("--state", options->state, "state directory of the host (else $STATE_DIRECTORY)");
    events->add_option("--camera", filter.camera, "only of this camera");
    events->add_option("--rule", filter.rule, "only of this zone or line");
    events
        ->add_option_function<std::string>(
            "--kind", [&filter](const std::string& kind) { filter.kind = eventKindOf(kind); },
            "only of this kind: motion, zone, line, stopped, removed, scene, analyzer, gap, clock, external")
        ->check([](const std::string& kind) { return eventKindOf(kind) ? "" : "there is no kind '" + kind + "'"; });
    events->add_option_function<std::string>("--since", time(filter.since_ns),
                                             "start at 2026-11-21, 2026-11-21T08:15 (UTC), or before now: 36h, 7d");
    events->add_option_function<std::string>("--until", time(filter.until_ns), "end before that time");
    events->add_option("--last", filter.most, "only the latest so many")->check(CLI::PositiveNumber);
    events->add_flag_callback(
        "--json", [options] { options->format = EventsOptions::Format::kJson; }, "one JSON object a line");
    events->add_flag_callback(
        "--csv", [options] { options->format = EventsOptions::Format::kCsv; }, "a table with commas");
    events->add_option("--what-if", options->what_if,
                       "a zone or line that was not there: which events would the stored tracks have raised?");
    events
        ->add_option_function<int>(
            "--days",
            [&filter, now_ns](int days) { filter.since_ns = now_ns - days * std::int64_t{86'400'000'000'000}; },
            "the same as --since with so many days")
        ->check(CLI::Range(1, 36500));
    events->add_option("--timezone", options->timezone, "of the times that are shown (UTC)");
    events->footer(
        "Examples:\n"
        "  fleifeisa-host events --state /var/lib/fleifeisa --since 24h --kind zone\n"
        "  fleifeisa-host events --camera gate --json --last 100\n"
        "  fleifeisa-host events --camera gate --what-if 'yard=0.1,0.5 0.9,0.5 0.9,1 0.1,1' --days 7\n");
    auto near_misses = std::make_shared<bool>(false);
    events->add_flag("--near-misses", *near_misses, "what failed one value of a rule, of the last day");
    events->callback([options, near_misses, events, &code] {
        if (events->get_subcommands().empty())
            code = *near_misses ? nearMissesCommand(*options) : eventsCommand(*options);
    });
    events->require_subcommand(0, 1);
    addEventActs(*events, options, code);
}

void addTell(CLI::App& app, int& code) {
    auto state = std::make_shared<std::string>(), camera = std::make_shared<std::string>(),
         text = std::make_shared<std::string>();
    CLI::App* tell = app.add_subcommand("tell", "An event of somebody else, for a camera of the running host.");
    tell->add_option("CAMERA", *camera, "its name")->required();
    tell->add_option("TEXT", *text, "what happened: \"doorbell\"")->required();
    tell->add_option("--state", *state, "state directory of the host (else $STATE_DIRECTORY)");
    tell->footer("Example:\n  fleifeisa-host tell gate doorbell --state /var/lib/fleifeisa\n");
    tell->callback([state, camera, text, &code] { code = tellCommand(*state, *camera, *text); });
}

void addDb(CLI::App& app, int& code) {
    auto state = std::make_shared<std::string>(), path = std::make_shared<std::string>();
    CLI::App* db = app.add_subcommand("db", "Looks after the store.");
    db->require_subcommand(1);
    db->add_option("--state", *state, "state directory of the host (else $STATE_DIRECTORY)");
    CLI::App* check = db->add_subcommand("check", "Is it whole? Beside a running host or without one.");
    check->fallthrough();
    check->callback([state, &code] { code = dbCheckCommand(*state); });
    CLI::App* use = db->add_subcommand("use", "Bytes on disk by camera, and how many days will fit.");
    use->fallthrough();
    use->callback([state, &code] { code = dbUseCommand(*state); });
    CLI::App* backup = db->add_subcommand("backup", "A copy of the database; the host goes on.");
    backup->add_option("FILE", *path, "the copy, which must not exist")->required();
    backup->fallthrough();
    backup->callback([state, path, &code] { code = dbBackupCommand(*state, *path); });
}

void addUser(CLI::App& app, int& code) {
    auto options = std::make_shared<UserOptions>();
    auto token = std::make_shared<std::string>();
    CLI::App* user = app.add_subcommand("user", "Who may see the page of `run`.");
    user->require_subcommand(1);
    user->add_option("--state", options->state, "state directory of the host (else $STATE_DIRECTORY)");
    const auto verb = [&](const char* name, const char* help, const std::function<int()>& act) {
        CLI::App* made = user->add_subcommand(name, help);
        made->callback([act, &code] { code = act(); });
        made->fallthrough();
        return made;
    };
    const auto named = [options](CLI::App* made) { made->add_option("NAME", options->name, "the user")->required(); };
    const auto rights = [options](CLI::App* made) {
        made->add_option("--role", options->role, "view, or admin: also keep, delete, arm, users")
            ->check(CLI::IsMember({"view", "admin"}));
        made->add_option("--camera", options->cameras, "may see only this camera; may be repeated");
    };
    CLI::App* add = verb("add", "A new user; the password is asked for, or read from standard input.",
                         [options] { return userAddCommand(*options); });
    named(add);
    rights(add);
    verb("list", "All users.", [options] { return userListCommand(*options); });
    named(verb("remove", "Removes a user.", [options] { return userRemoveCommand(*options); }));
    named(verb("password", "Another password.", [options] { return userPasswordCommand(*options); }));
    CLI::App* change =
        verb("change", "Another role, other cameras.", [options] { return userChangeCommand(*options); });
    named(change);
    rights(change);
    change->add_flag("--all-cameras", options->all_cameras, "may see all cameras");
    CLI::App* made = verb("token", "Prints a token for a program, to be sent as a bearer token.",
                          [options, token] { return userTokenCommand(*options, *token); });
    named(made);
    made->add_option("TOKEN", *token, "its name, by which it can be removed")->required();
    user->footer(
        "Examples:\n"
        "  fleifeisa-host user add ann --role admin --state /var/lib/fleifeisa\n"
        "  fleifeisa-host user add guest --camera gate --camera yard\n");
}

/// Descriptors 0 to 2 must exist, or a pipe would get their numbers.
void openStandardDescriptors() {
    for (int fd = ::open("/dev/null", O_RDWR); fd >= 0 && fd <= STDERR_FILENO;) fd = ::open("/dev/null", O_RDWR);
}

/// "did you mean --bgframes?" for the first word of the command line that is no verb or option, but nearly one.
std::string suggestion(const CLI::App& app, int argc, char** argv) {
    const CLI::App* verb = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const std::string word(argument.substr(0, argument.find('=')));
        std::vector<std::string> known;
        for (const CLI::App* scope : {&app, verb})
            for (const CLI::Option* option : scope ? scope->get_options() : std::vector<const CLI::Option*>())
                for (const std::string& name : option->get_lnames()) known.push_back("--" + name);
        if (!verb && !word.starts_with('-')) {
            known.clear();
            for (const CLI::App* one : app.get_subcommands([](const CLI::App*) { return true; })) {
                known.push_back(one->get_name());
                if (word == one->get_name()) verb = one;
            }
            if (!verb) {
                const std::string meant = nearest(word, known);
                return meant.empty() ? "" : "did you mean " + meant + "?";
            }
            continue;
        }
        if (!word.starts_with("--") || std::ranges::count(known, word) > 0) continue;
        const std::string meant = nearest(word, known);
        return meant.empty() ? "" : "did you mean " + meant + "?";
    }
    return "";
}

int run(int argc, char** argv) {
    CLI::App app{"Feeds cameras and recordings to the fleifeisa analyzer and writes what it finds.", "fleifeisa-host"};
    int code = 0, verbose = 0;
    bool version = false;
    std::string format = "text";
    app.add_flag("-v,--verbose", verbose, "report more (twice: everything)");
    app.add_option("--log-format", format, "log on standard error: text or json")
        ->check(CLI::IsMember({"text", "json"}));
    app.add_flag("--version", version, "print the version");
    app.parse_complete_callback([&] {
        setLog(verbose > 1 ? LogLevel::kDebug : verbose == 1 ? LogLevel::kInfo : LogLevel::kWarning, format == "json");
    });
    addPlay(app, code);
    addRun(app, code);
    addReplay(app, code);
    addReport(app, code);
    addEvents(app, code);
    addTell(app, code);
    addDb(app, code);
    addUser(app, code);
    addBatch(app, code, FLEIFEISA_VERSION);
    addCompare(app, code, FLEIFEISA_VERSION);
    addTune(app, code, FLEIFEISA_VERSION);
    app.add_subcommand("scenes", "Lists the built-in synthetic scenes.")->callback([&code] { code = scenesCommand(); });
    app.require_subcommand(0, 1);
    for (CLI::App* verb : app.get_subcommands({})) verb->fallthrough();  // -v may stand behind the verb
    app.footer(
        "Examples:\n"
        "  fleifeisa-host play scene:street        a synthetic street, outputs in out/\n"
        "  fleifeisa-host play gate.mp4            a video file\n"
        "  fleifeisa-host run cameras.toml         a service for many cameras\n"
        "  fleifeisa-host play --help              everything about one verb\n");
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& success) {
        return app.exit(success);
    } catch (const CLI::ParseError& error) {
        const std::string meant = suggestion(app, argc, argv);
        std::fprintf(stderr, "fleifeisa-host: %s (%s)\n", withoutSecrets(error.what()).c_str(),
                     meant.empty() ? "--help shows what there is" : withoutSecrets(meant).c_str());
        return EX_USAGE;
    }
    if (version) {
        std::puts("fleifeisa-host " FLEIFEISA_VERSION);
        return 0;
    }
    if (app.get_subcommands().empty()) {
        std::fputs(app.help().c_str(), stderr);
        return EX_USAGE;
    }
    return code;
}

}  // namespace

int scenesCommand() {
    for (const scenes::SceneKind& kind : scenes::sceneKinds())
        std::printf("scene:%-10s %s\n", std::string(kind.name).c_str(), std::string(kind.summary).c_str());
    std::puts("\nActs of scene:stage?act=NAME:");
    for (const scenes::Act& act : scenes::acts())
        std::printf("  %-14s %s\n", std::string(act.name).c_str(), std::string(act.summary).c_str());
    std::puts(
        "\nSettings, with their defaults: scene:street?seed=1&size=320x240&frames=600&rate=10&noise=2&quiet=60\n"
        "frames=0 never ends; the first `quiet` frames show the empty scene.\n"
        "Example: fleifeisa-host play 'scene:crowd?seed=3&size=640x480'");
    return 0;
}

}  // namespace fleifeisa::host

int main(int argc, char** argv) {
    fleifeisa::host::openStandardDescriptors();
    fleifeisa::host::blockSignals();
    const int code = fleifeisa::host::run(argc, argv);
    fleifeisa::flushLog();
    return code;
}
