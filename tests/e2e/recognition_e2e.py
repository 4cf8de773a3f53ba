#!/usr/bin/python3
"""The launcher's own text recogniser end to end: the test build of the
launcher, started under Xvfb without OMP_THREAD_LIMIT, recognises rendered
login forms (tools/login_form_frames) with the recogniser its process set up,
on a thread of its own as the automatic login does. Each form is found, and
that thread is still the only one of its name afterwards: Tesseract started no
OpenMP team beside it (the team's threads would inherit the name).
"""
import argparse
import os
import sys

from e2e_support import Desktop, Launcher, check, verdict

FRAMES = [("english", 1920, 1080), ("russian", 1028, 768)]


def checks(program, frames):
    with Desktop() as desktop:
        env = {k: v for k, v in desktop.env.items() if not k.startswith("OMP_")}
        launcher = Launcher(program, env)
        try:
            for language, width, height in FRAMES:
                frame = os.path.join(frames, f"{language}-{width}x{height}.bgra")
                check(os.path.getsize(frame) == width * height * 4, f"{frame} is not a {width}x{height} frame")
                reply = launcher.request("recognise", frame=frame, width=width, height=height)
                check(reply["ok"], f"recognition request failed: {reply}")
                value = reply["value"]
                check(value["found"], f"the {language} form was not recognised in {width}x{height}")
                check(value["threads"] == 1, f"recognising the {language} form left {value['threads']} threads "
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
