"""Sources of the camera host end to end: images, URLs and their secrets, damage, decoders that die.

    FLEIFEISA_HOST=build/fleifeisa-host python3 tests/host/source_runs.py [-v] [Sources.test]
"""
import http.server
import json
import os
import random
import re
import shutil
import signal
import threading
import time
import unittest

from support import HostTest, RtspServer, needs_ffmpeg, recorded_frames, sequences, times

SECRET = "S3cretWord"
# A stand-in for ffmpeg: repeats all it was given as an error, as ffmpeg does with URLs; decodes a file of its own.
ECHO = """
import os, sys
given = sys.argv[1:]
text = sys.stdin.read() if "pipe:0" in given else ""
with open(os.environ["ARGUMENTS"], "a") as file:
    print(*given, file=file)
for line in given + text.splitlines():
    print("[error] cannot use " + line, file=sys.stderr)
sys.stderr.flush()
if not os.environ.get("FRAMES"): raise SystemExit(1)
os.execv(os.environ["FFMPEG"], ["ffmpeg"] + given[:5] + ["-i", os.environ["FRAMES"]] + given[given.index("-map"):])
"""


class Server:
    """HTTP on the loopback address: a dictionary of paths; bytes are sent, a text is where it is redirected to."""

    def __init__(self, pages):
        self.asked = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                outer.asked.append(self.path)
                page = pages.get(self.path.split("?")[0])
                self.send_response(404 if page is None else 302 if isinstance(page, str) else 200)
                if isinstance(page, str):
                    self.send_header("Location", page)
                self.send_header("Content-Length", str(len(page) if isinstance(page, bytes) else 0))
                self.end_headers()
                if isinstance(page, bytes):
                    self.wfile.write(page)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.server.server_port}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Sources(HostTest):
    def stand_in(self, body, **environment):
        """Puts a program named ffmpeg at the front of PATH."""
        (self.dir / "bin").mkdir(exist_ok=True)
        self.script("bin/ffmpeg", body)
        before = dict(os.environ)
        self.addCleanup(lambda: (os.environ.clear(), os.environ.update(before)))
        os.environ.update(FFMPEG=shutil.which("ffmpeg") or "", ARGUMENTS=str(self.dir / "arguments"), **environment)
        os.environ["PATH"] = f"{self.dir / 'bin'}:{os.environ['PATH']}"

    def cameras(self, *rows):
        text = 'root = "root"\noutputs = "out"\n'
        for device, row in enumerate(rows):
            text += f"[[camera]]\ndevice = {device}\n" + "".join(f"{k} = {v}\n" for k, v in row.items())
        return self.write("c.toml", text)

    def test_a_device_is_given_to_its_demuxer_by_its_bare_name(self):
        self.stand_in(ECHO)
        self.host("play", "/dev/null", "--no-live", "--quiet", expect=65)
        self.assertIn("-f v4l2 -i /dev/null -map", (self.dir / "arguments").read_text())

    @needs_ffmpeg
    def test_no_text_that_leaves_the_process_holds_a_secret(self):
        self.write("key", "admin:" + SECRET).chmod(0o600)
        forms = {"userinfo": f"rtsp://admin:{SECRET}@127.0.0.1:1/s", "query": f"http://127.0.0.1:1/s?user=admin&pwd={SECRET}",
                 "token": f"rtsp://{SECRET}@127.0.0.1:1/s", "path": f"rtsp://127.0.0.1:1/user=admin_password={SECRET}",
                 "escaped": f"rtsp://admin:p%40{SECRET}@127.0.0.1:1/", "random": f"rtsp://127.0.0.1:1/{SECRET}0123456789",
                 "file": "rtsp://127.0.0.1:1/s", "environment": "rtsp://127.0.0.1:1/s", "header": "http://127.0.0.1:1/s"}
        more = {"file": {"credentials": '"key"'}, "environment": {"credentials": '"env:GATE_KEY"'},
                "header": {"ffmpeg_options": f'["-headers", "Authorization: Basic {SECRET}"]'}}
        kinds = '["jsonl", "tracks", "onvif", "mot", "recording", "replies", "report"]'
        self.cameras(*({"name": f'"{name}"', "source": f'"{url}"', "live": "false", "outputs": kinds, "control": "{bgframes = 2}",
                        **more.get(name, {})} for name, url in forms.items()))
        self.stand_in(ECHO, GATE_KEY="admin:" + SECRET, FRAMES=str(self.video("v.avi", frames=8)))
        for log in ("text", "json"):
            done = self.host("-vv", "--log-format", log, "run", "c.toml", expect=65)
            self.assertEqual(done.stderr.count("errors, the first: cannot use"), len(forms), done.stderr)
            self.write(f"log.{log}", done.stdout + done.stderr)
        malformed = f"rtsp://admin:pa/{SECRET}@127.0.0.1/s"
        self.write("malformed", self.host("play", malformed, expect=64).stderr)
        self.write("surplus", self.host("play", malformed, malformed, expect=64).stderr)
        for name, url in forms.items():
            if name not in more:
                done = self.host("play", url, "--no-live", "--out", "play-" + name, "--output", "report", "--output", "jsonl",
                                 "--bgframes", 2, expect=65)
                self.write("play." + name, done.stdout + done.stderr)
        os.environ["FRAMES"] = ""
        self.write("failed", self.host("-vv", "run", "c.toml", expect=65).stderr)
        read = 0
        for path in self.dir.rglob("*"):
            if path.is_file() and path.name not in ("c.toml", "key"):
                self.assertNotIn(SECRET.encode(), path.read_bytes(), path)
                self.assertNotIn(SECRET, path.name)
                read += 1
        self.assertGreater(read, 9 * 7)

    @needs_ffmpeg
    def test_real_messages_of_ffmpeg_hold_no_secret(self):
        for url in (f"rtsp://admin:{SECRET}@127.0.0.1:1/s", f"http://127.0.0.1:1/s?token={SECRET}"):
            done = self.host("-vv", "play", url, "--no-live", expect=65)
            self.assertIn("Connection refused", done.stderr)
            self.assertNotIn(SECRET, done.stdout + done.stderr)

    @needs_ffmpeg
    def test_a_camera_with_a_password_delivers(self):
        """Its URL goes to ffmpeg through a pipe; nobody sees it among the processes."""
        self.video("v.avi", frames=50, size="128x96", rate=25)
        server = RtspServer(self.dir / "v.avi")
        self.addCleanup(server.close)
        process = self.start("play", server.url.replace("//", f"//admin:{SECRET}@"), "--frames", 20, "--out", "o", "--output", "replies",
                             "--output", "recording=r")
        decoder = self.until(lambda: self.children(process, "ffmpeg"), "ffmpeg")[0][1]
        self.assertNotIn(SECRET, " ".join(decoder))
        self.assertEqual(process.wait(timeout=40), 0, self.log())
        self.assertGreater(len(sequences(self.dir / "o/replies.txt")), 5)
        self.assertTrue(all("TCP" in transport for transport in server.transports), server.transports)

    @needs_ffmpeg
    def test_nothing_follows_where_a_stranger_leads(self):
        video = self.video("v.ts", frames=10, codec=("-c:v", "mpeg2video", "-f", "mpegts")).read_bytes()
        playlist = b"#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n%s/inner.ts\n#EXT-X-ENDLIST\n"
        pages = {"/inner.ts": video, "/moved.ts": "/inner.ts", "/v.ts": video}
        server = Server(pages)
        self.addCleanup(server.close)
        pages["/list.m3u8"] = playlist % server.url.encode()
        sdp = "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nt=0 0\nm=video 40404 RTP/AVP 26\n"
        pages["/x.sdp"] = sdp.encode()
        self.host("play", server.url + "/v.ts", "--no-live", "--quiet")
        server.asked.clear()
        for page in ("/moved.ts", "/list.m3u8", "/x.sdp"):
            for secret in ("", "?token=" + SECRET):
                done = self.host("play", server.url + page + secret, "--no-live", "--quiet", "--stall-timeout", 5, expect=65)
                self.assertIn("no frame could be read", done.stderr)
        self.assertNotIn("/inner.ts", server.asked)
        for page in ("/moved.ts", "/list.m3u8"):
            self.host("play", server.url + page, "--no-live", "--redirects", "--output", "recording=r", "--quiet")
            self.assertEqual(len(recorded_frames(self.dir / "r")), 10)
        # Files that name other files.
        self.write("list.m3u8", (playlist % b".").decode().replace("./inner.ts", "v.ts"))
        self.write("list.txt", "ffconcat version 1.0\nfile v.ts\n")
        self.write("x.sdp", sdp)
        for name in ("list.m3u8", "list.txt", "x.sdp"):
            self.assertIn("no frame could be read", self.host("play", name, "--quiet", expect=65).stderr, name)

    def test_images_keep_their_times_whatever_lies_between(self):
        def ppm(grey, width=16, height=8):
            return b"P6 %d %d 255\n" % (width, height) + bytes([grey]) * (3 * width * height)
        pictures = self.dir / "pictures"
        pictures.mkdir()
        for number, grey in ((1, 10), (2, 20), (10, 100)):
            (pictures / f"img{number}.ppm").write_bytes(ppm(grey))
        (pictures / "img3.png").write_bytes(b"")
        (pictures / "img4.jpg").write_bytes(b"ffconcat version 1.0\nfile img1.ppm\n")
        (pictures / "img5\n'%d.pgm").write_bytes(b"P5 16 8 255\n" + bytes([50]) * 128)
        (pictures / "img6.ppm").write_bytes(ppm(60)[:-1])
        (pictures / "img7.PPM").write_bytes(ppm(70, 8, 16))
        self.write("pictures/notes.txt", "no picture")
        done = self.host("play", "pictures", "--rate", 4, "--out", "o", "--output", "recording=r", "--output", "replies", "--quiet",
                         expect=65)
        self.assertEqual([(w, h, rgb[0]) for w, h, rgb in recorded_frames(self.dir / "r")],
                         [(16, 8, 10), (16, 8, 20), (16, 8, 50), (8, 16, 70), (16, 8, 100)])
        self.assertEqual(times(self.dir / "o/replies.txt"), [0, 0.25, 1, 1.5, 1.75])
        for words in ("img3.png: ", "img4.jpg: ", "img6.ppm: ", "3 of 8 images could not be read"):
            self.assertEqual(done.stderr.count(words), 1, done.stderr)
        self.write("some.txt", "# two of them\r\npictures/img10.ppm\r\n\r\npictures/img1.ppm\r\n")
        self.host("play", "list:some.txt", "--output", "recording=l", "--quiet")
        self.assertEqual([rgb[0] for _, _, rgb in recorded_frames(self.dir / "l")], [100, 10])
        self.write("bad.txt", "pictures/img1.ppm\npictures/img9.ppm\n")
        self.assertIn("line 2", self.host("play", "list:bad.txt", expect=66).stderr)
        (self.dir / "empty").mkdir()
        self.assertIn("no images", self.host("play", "empty", expect=66).stderr)
        self.assertIn("no image could be read", self.host("play", "pictures/img6.ppm", expect=65).stderr)

    @needs_ffmpeg
    def test_images_of_all_kinds_in_one_directory(self):
        (self.dir / "all").mkdir()
        for number, kind in enumerate(("bmp", "tiff", "webp", "png", "jpg")):
            self.ffmpeg("-f", "lavfi", "-i", "color=c=white:size=32x24", "-frames:v", 1, f"all/{number}.{kind}")
        self.write("all/5.bmp", "#EXTM3U\n")
        (self.dir / "all/%d.bmp").write_bytes((self.dir / "all/0.bmp").read_bytes())
        done = self.host("play", "all", "--output", "recording=r", "--quiet", expect=65)
        frames = recorded_frames(self.dir / "r")
        self.assertEqual(len(frames), 6, done.stderr)
        self.assertIn("1 of 7 images", done.stderr)
        self.assertTrue(all((w, h) == (32, 24) and min(rgb) > 250 for w, h, rgb in frames))

    @needs_ffmpeg
    def test_damage_is_said_and_shows_in_the_status(self):
        seed = random.randrange(1 << 30)
        print("seed", seed)
        data = bytearray(self.video("v.avi", frames=80).read_bytes())
        data[len(data) // 2:len(data) // 2 + 2000] = random.Random(seed).randbytes(2000)
        (self.dir / "hurt.avi").write_bytes(data)
        done = self.host("play", "hurt.avi", "--out", "o", "--output", "replies", expect=65)
        self.assertRegex(done.stderr, "ffmpeg reported [0-9]+ error")
        self.assertGreater(len(sequences(self.dir / "o/replies.txt")), 30)
        (self.dir / "cut.mp4").write_bytes(self.video("v.mp4").read_bytes()[:3000])
        self.assertIn("no frame could be read", self.host("play", "cut.mp4", expect=65).stderr)

    @needs_ffmpeg
    def test_a_size_that_changes_in_mid_stream(self):
        """A new analyzer takes over; also where width and height are exchanged and the bytes are as many as before."""
        codec = ("-c:v", "mpeg2video", "-q:v", "3", "-f", "mpegts")
        parts = [self.video(f"{size}.ts", frames=30, size=size, rate=25, codec=codec).read_bytes()
                 for size in ("96x64", "64x96", "128x96")]
        (self.dir / "all.ts").write_bytes(b"".join(parts))
        done = self.host("play", "all.ts", "--output", "recording=r", "--out", "o", "--output", "replies", "--quiet", expect=None)
        sizes = [frame[:2] for frame in recorded_frames(self.dir / "r")]
        for size in ((96, 64), (64, 96), (128, 96)):
            self.assertGreaterEqual(sizes.count(size), 29, sizes)
        self.assertIn("the frames are now 64x96", done.stderr)
        self.assertNotIn(b"ERROR", (self.dir / "o/replies.txt").read_bytes())
        alone = self.host("play", "64x96.ts", "--output", "recording=a", "--quiet")
        self.assertEqual(recorded_frames(self.dir / "a")[0], [f for f in recorded_frames(self.dir / "r") if f[0] == 64][0])
        # A region that fits the first size only: refused when it no longer does.
        done = self.host("play", "all.ts", "--region", "96x64+0+0", "--output", "recording=p", "--quiet", expect=64)
        self.assertIn("the region 96x64+0+0 leaves the picture of 64x96", done.stderr)
        self.assertGreaterEqual(len(recorded_frames(self.dir / "p")), 29)

    @needs_ffmpeg
    def test_colours_are_read_as_the_stream_says(self):
        """What says nothing is BT.709 above 576 lines; tags and options count."""
        def pixels(name, *options):
            self.host("play", name, "--output", f"recording={name}.r", "--quiet", *options)
            return recorded_frames(self.dir / f"{name}.r")[0][2]
        rows = [("lines576", 576, "setparams=colorspace=unknown", ("--matrix", "bt601", "--range", "limited")),
                ("lines578", 578, "setparams=colorspace=unknown", ("--matrix", "bt709")),
                ("tagged601", 720, "setparams=colorspace=bt470bg", ("--matrix", "bt601")),
                ("tagged709", 64, "setparams=colorspace=bt709", ("--matrix", "bt709")),
                ("tagged2020", 64, "setparams=colorspace=bt2020nc", ("--matrix", "bt2020")),
                ("full", 64, "setparams=colorspace=unknown:range=full", ("--range", "full"))]
        for name, lines, parameters, options in rows:
            self.ffmpeg("-f", "lavfi", "-i", f"testsrc=size=32x{lines}", "-vf", f"format=yuv420p,{parameters}", "-frames:v", 1,
                        "-c:v", "ffv1", f"{name}.mkv")
            found = pixels(f"{name}.mkv")
            self.assertEqual(found, pixels(f"{name}.mkv", *options), name)
            for other in ("bt601", "bt709", "bt2020"):
                if other not in options and "--matrix" in options:
                    self.assertNotEqual(found, pixels(f"{name}.mkv", "--matrix", other), (name, other))
        self.assertNotEqual(pixels("full.mkv"), pixels("full.mkv", "--range", "limited"))

    @needs_ffmpeg
    def test_a_file_may_carry_dates(self):
        video = self.video("v.avi", frames=3)
        self.host("play", video, "--start-time", "2026-03-01T12:00:00+01:00", "--output", "onvif=x", "--output", "recording=r",
                  "--bgframes", 1, "--quiet")
        self.assertIn('UtcTime="2026-03-01T11:00:00.1', (self.dir / "x").read_text())
        self.assertEqual(times(self.dir / "r"), [1772362800, 1772362800.1, 1772362800.2])

    @needs_ffmpeg
    def test_a_looping_camera_outlives_its_decoder(self):
        self.video("v.avi", frames=50, rate=25)
        self.cameras({"name": '"gate"', "source": '"v.avi"', "loop": "true", "realtime": "true", "outputs": '["replies"]'})
        process = self.start("-v", "run", "c.toml")
        replies = self.dir / "out/gate/replies.txt"
        for deaths in (1, 2):
            decoder = self.until(lambda: self.children(process, "ffmpeg"), "ffmpeg")[0][0]
            os.kill(decoder, signal.SIGKILL)
            self.until(lambda: self.log().count("frames come again") == deaths, "further frames")
        self.assertEqual(self.end(process), 0)
        self.assertIn("the decoder died: signal 9", self.log())
        found = times(replies)
        self.assertEqual(sequences(replies), list(range(1, len(found) + 1)))
        self.assertEqual(found, sorted(set(found)))

    @needs_ffmpeg
    def test_a_file_may_stand_for_a_camera(self):
        """At its own speed, and its next round is no outage."""
        self.video("v.avi", frames=10, rate=10)
        self.cameras({"name": '"gate"', "source": '"v.avi"', "live": "true", "loop": "true", "realtime": "true",
                      "outputs": '["replies"]'})
        process = self.start("-v", "run", "c.toml")
        replies = self.dir / "out/gate/replies.txt"
        self.until(lambda: replies.exists() and len(times(replies)) > 25, "a third round")
        found = times(replies)
        self.assertEqual(self.end(process), 0)
        self.assertGreater(found[25] - found[0], 1.5)
        self.assertNotIn("ended", self.log())

    @needs_ffmpeg
    def test_a_file_loses_no_frame_to_a_decoder_that_dies(self):
        """Once in mid-file: it goes on with the next frame. Always at once: given up after three more tries."""
        self.video("v.avi", frames=40)
        dies = ("import os, subprocess, sys\ncount = int(open('count').read()) if os.path.exists('count') else 0\n"
                "open('count', 'w').write(str(count + 1))\n"
                "if count < int(os.environ['DEATHS']):\n"
                "    child = subprocess.Popen([os.environ['FFMPEG']] + sys.argv[1:], stdout=subprocess.PIPE)\n"
                "    sys.stdout.buffer.write(child.stdout.read(int(os.environ['BYTES'])))\n"
                "    sys.stdout.flush()\n    child.kill()\n    os.kill(os.getpid(), 9)\n"
                "os.execv(os.environ['FFMPEG'], ['ffmpeg'] + sys.argv[1:])\n")
        self.stand_in(dies, DEATHS="1", BYTES="200000")
        self.host("play", "v.avi", "--out", "o", "--output", "replies", "--quiet")
        self.assertEqual(sequences(self.dir / "o/replies.txt"), list(range(1, 41)))
        self.assertEqual(times(self.dir / "o/replies.txt"), [n / 10 for n in range(40)])
        self.assertEqual((self.dir / "count").read_text(), "2")
        (self.dir / "count").unlink()
        os.environ.update(DEATHS="99", BYTES="0")
        done = self.host("play", "v.avi", "--quiet", expect=65)
        self.assertIn("the decoder died: signal 9", done.stderr)
        self.assertEqual((self.dir / "count").read_text(), "4")

    @needs_ffmpeg
    def test_small_pictures_are_decoded_by_one_thread(self):
        """Unless somebody says otherwise. Large ones begin again, at most once and before their first frame."""
        self.stand_in("import os, sys\nopen(os.environ['ARGUMENTS'], 'a').write(' '.join(sys.argv[1:]) + '\\n')\n"
                      "os.execv(os.environ['FFMPEG'], ['ffmpeg'] + sys.argv[1:])\n")
        self.video("small.avi", frames=3, size="640x480")
        self.video("large.avi", frames=3, size="642x480")
        for source, options, threads in (("small", None, ["1"]), ("large", None, ["1", ""]), ("large", ["-threads", "2"], ["2"]),
                                         ("small", ["-threads", "2"], ["2"])):
            (self.dir / "arguments").write_text("")
            row = {"name": f'"{source}"', "source": f'"{source}.avi"', "outputs": '["replies"]', "decoder_threads": 0}
            self.cameras(row | ({"ffmpeg_options": options} if options else {}))
            self.host("run", "c.toml")
            starts = (self.dir / "arguments").read_text().splitlines()
            self.assertEqual([re.sub("^.*-threads ([0-9]+) .*$|^.*$", r"\1", line) for line in starts], threads)
            self.assertEqual(sequences(self.dir / f"out/{source}/replies.txt")[-3:], [1, 2, 3])

    def test_hostile_decoders_cost_their_own_camera_only(self):
        """Stand-ins for ffmpeg that write what no decoder does; a camera of pictures beside them is answered in full."""
        seed = random.randrange(1 << 30)
        print("seed", seed)
        magic = b"nut/multimedia container\0"
        main = b"N\x4d\x7a\x56\x1f\x5f\x04\xad"
        kinds = {"garbage": random.Random(seed).randbytes(100000), "header": magic + random.Random(seed).randbytes(100000),
                 "size": magic + main + b"\xff\xff\xff\xff\xff\xff\xff\xff\x7f" * 100, "zeros": magic + bytes(1 << 20),
                 "chatter": magic, "closes": magic, "stalls": magic, "signal": magic + main}
        for name, data in kinds.items():
            (self.dir / f"{name}.avi").write_bytes(data)
        self.stand_in("""
import os, sys, time
name = next(a for a in sys.argv if a.endswith(".avi"))[5:]
kind = os.path.basename(name)[:-4]
sys.stdout.buffer.write(open(name, "rb").read())
sys.stdout.buffer.flush()
end = time.monotonic() + 60
while kind == "chatter" and time.monotonic() < end: os.write(2, b"[error] \\xff" + b"x" * 60000 + b"\\n" * 5)
if kind == "closes": os.close(1)
if kind in ("stalls", "closes"): time.sleep(60)
if kind == "signal": os.kill(os.getpid(), 11)
""")
        self.cameras(*({"name": f'"{name}"', "source": f'"{name}.avi"', "stall_timeout": 1.5, "outputs": '["replies"]'}
                       for name in kinds),
                     {"name": '"good"', "source": '"scene:street?size=96x64&rate=50&frames=200"', "realtime": "true",
                      "outputs": '["replies"]'})
        done = self.host("run", "c.toml", timeout=100, expect=None)
        self.assertIn(done.returncode, range(64, 79), done.stderr)  # no crash
        self.assertIn("no frame for 1.5 s", done.stderr)
        self.assertEqual(sequences(self.dir / "out/good/replies.txt"), list(range(1, 201)))
        for name in kinds:
            self.assertIn(f" {name}: ", done.stderr)
        self.assertLess(len(done.stderr), 50000)

    def test_a_source_that_keeps_failing_says_since_when(self):
        """And a camera that had given up gets another chance with SIGHUP; one that has ended does not."""
        scene = '"scene:street?size=96x64&rate=20&frames='
        self.cameras({"name": '"device"', "source": '"/dev/video99"', "outputs": '["replies"]'},
                     {"name": '"ended"', "source": scene + '5"', "outputs": '["replies"]'},
                     {"name": '"late"', "source": '"late.rec"', "outputs": '["replies"]'})
        process = self.start("-v", "run", "c.toml")
        self.until(lambda: "failing since 20" in self.log(), "the state")
        self.until(lambda: "late.rec: No such file" in self.log(), "the failure")
        self.assertRegex(self.log(), "device: failing since [-0-9T:]+Z, retried every [1248] s: /dev/video99: No such file")
        self.host("play", "scene:street?size=96x64&frames=7", "--output", "recording=late.rec", "--quiet")
        self.until(lambda: (self.dir / "out/ended/replies.txt").exists() and
                   len(sequences(self.dir / "out/ended/replies.txt")) == 5, "the short one's end")
        process.send_signal(signal.SIGHUP)
        self.until(lambda: (self.dir / "out/late/replies.txt").exists() and
                   len(sequences(self.dir / "out/late/replies.txt")) == 7, "the revived camera")
        self.end(process)
        self.assertFalse((self.dir / "out/ended/replies.txt.1").exists())

    def test_check_config_looks_at_the_world(self):
        good = {"name": '"a"', "source": '"scene:street"', "outputs": '["replies"]'}
        self.cameras(good, {**good, "name": '"b"'})
        self.assertIn("2 cameras, no errors", self.host("run", "--check-config", "c.toml").stdout)
        self.cameras(good, {"name": '"b c"', "source": '"gone.avi"'})
        lines = self.host("run", "--check-config", "c.toml", expect=78).stderr.splitlines()
        self.assertEqual(len(lines), 3, lines)
        self.assertTrue(all(f"c.toml:{n}: camera[2]." in line for n, line in zip((8, 10, 11), lines)), lines)


if __name__ == "__main__":
    unittest.main()
