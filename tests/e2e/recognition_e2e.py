#!/usr/bin/python3
"""The launcher's own text recogniser end to end: the test build of the
launcher, started under Xvfb without OMP_THREAD_LIMIT, recognises rendered
login forms (tools/login_form_frames) with the recogniser its process set up,
on a thread of its own as the automatic login does. Each form is found (in
the smallest window too), the background alone is not, and that thread is
still the only one of its name afterwards: Tesseract started no OpenMP team
beside it (the team's threads would inherit the name).
"""
import argparse
import os
import sys

from e2e_support import Desktop, Launcher, check, verdict

# (frame, width, height, whether it shows a login form); the English form in
# the smallest window needs its labels' smooth images.
FRAMES = [("english", 1920, 1080, True), ("english", 640, 400, True), ("russian", 1028, 768, True),
          ("blank", 640, 400, False)]


def checks(program, frames):
    with Desktop() as desktop:
        env = {k: v for k, v in desktop.env.items() if not k.startswith("OMP_")}
        launcher = Launcher(program, env)
        try:
            for form, width, height, shown in FRAMES:
                frame = os.path.join(frames, f"{form}-{width}x{height}.bgra")
                check(os.path.getsize(frame) == width * height * 4, f"{frame} is not a {width}x{height} frame")
                reply = launcher.request("recognise", frame=frame, width=width, height=height)
                check(reply["ok"], f"recognition request failed: {reply}")
                value = reply["value"]
                check(value["found"] == shown, f"the {form} frame in {width}x{height} was "
                                               f"{'not ' if shown else ''}recognised as a login form")
                check(value["threads"] == 1, f"recognising the {form} frame left {value['threads']} threads "
                                             "of the recognising thread's name: Tesseract ran an OpenMP team")
        finally:
            launcher.kill()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--frames", required=True)
    args = parser.parse_args()
    return verdict("recognition end to end", lambda: checks(args.program, args.frames))


if __name__ == "__main__":
    sys.exit(main())
