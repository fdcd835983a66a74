#!/usr/bin/python3
"""The speech engine against an earlier build of itself, side by side on the same checkpoints.

Usage: bench/WhisperEngineCompare.py --baseline BUILD_DIR [--build BUILD_DIR]
           [--shapes base,turbo] [--threads 2,8] [--rounds 3] [--tokens 100]
           [--dtype F16] [--skip-end-to-end] [--busy | --busy-same-session] [--work FOLDER]

For every shape and thread count it runs, in interleaved rounds (baseline, ours, baseline, ours,
…), bench/WhisperEngineBench (one 30 s encoder window, then greedy decoding of N tokens) and
bench/WhisperDecodingBench (60 s of espeak-ng speech end to end, greedy, no fallback) of both
builds on the same generated checkpoint, and prints the medians, the ratios baseline ÷ ours
(above 1: we are faster) and the machine's load average at every round. The machine may be
shared: the ratios of interleaved runs are what to quote, not single times.

On a CPU whose best OpenBLAS core the library may not pick by itself, the baseline's encoder also
runs with that core forced (OPENBLAS_CORETYPE, e.g. SkylakeX on AVX-512) in the same rounds, and
every run says which BLAS core or which of our kernel sets did its products.

With --busy, every core is kept busy by another program for the whole comparison (stress-ng when
it is installed, else one busy-looping process per hardware thread), to compare with a run
without it. The load runs in a session of its own, as a program started from another terminal or
from the desktop does: where the kernel groups the threads of a session (autogroup, printed with
the instruction sets), it then shares the CPU between the two programs rather than between all
their threads. --busy-same-session keeps the load in this script's session, so that the engine's
threads and the load's compete one by one: a harsher case than another program started elsewhere.
"""

import argparse
import ctypes
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
GENERATOR = os.path.join(ROOT, "Tests", "WhisperEngine", "make_whisper_fixtures.py")

# Speed-up goals (baseline ÷ ours) per measure, thread count and shape; memory ceilings in MB.
GOALS = {
    ("decode", 8, "base"): 2.8, ("decode", 2, "base"): 1.1,
    ("decode", 8, "turbo"): 1.6, ("decode", 2, "turbo"): 1.2,
    ("encode", 8, "base"): 1.7, ("encode", 8, "turbo"): 1.35,
    ("end_to_end", 8, "base"): 1.5,
}
# Our encoder against the baseline on its best OpenBLAS core: at least as fast.
BEST_CORE_GOAL = 1.0
MEL_GOAL_MS = 15.0
MEMORY_GOALS_MB = {"base": 340, "turbo": 2000}


def cpu_flags():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("flags"):
                flags = set(line.split(":", 1)[1].split())
                wanted = ["sse4_2", "avx", "avx2", "fma", "f16c", "avx512f", "avx512bw",
                          "avx512vl", "avx512_fp16", "avx512_bf16"]
                return [flag for flag in wanted if flag in flags]
    return []


def best_openblas_core(flags):
    """The OpenBLAS core to force for this CPU's widest instructions, or None."""
    if "avx512f" in flags:
        return "SkylakeX"
    if "avx2" in flags:
        return "Haswell"
    return None


def openblas_core(env):
    """The core OpenBLAS picks under `env` (asked in a child, where the variable takes effect)."""
    probe = ("import ctypes; b = ctypes.CDLL('libopenblas.so.0'); "
             "b.openblas_get_corename.restype = ctypes.c_char_p; "
             "print(b.openblas_get_corename().decode())")
    try:
        return subprocess.run(["/usr/bin/python3", "-c", probe], env=env, check=True,
                              capture_output=True, text=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def speech(work):
    raw = os.path.join(work, "speech.f32")
    if not os.path.exists(raw):
        sys.path.insert(0, HERE)
        import WhisperDecodingBench  # noqa: E402  (the same 60 s of speech)
        WhisperDecodingBench.speech_samples(work)
    return raw


def start_busy_load(own_session):
    """A process group that keeps every hardware thread busy until stop_busy_load."""
    count = os.cpu_count() or 1
    if shutil.which("stress-ng"):
        command = ["stress-ng", "--cpu", str(count), "--quiet"]
    else:
        command = ["/usr/bin/python3", "-c",
                   f"import os\nfor _ in range({count} - 1):\n    if os.fork() == 0:\n"
                   "        break\nwhile True:\n    pass\n"]
    # A group of its own either way, so that stopping it reaches every child.
    if own_session:
        return subprocess.Popen(command, start_new_session=True)
    return subprocess.Popen(command, process_group=0)


def autogroup():
    """Whether the kernel shares the CPU between sessions first (see --busy)."""
    try:
        with open("/proc/sys/kernel/sched_autogroup_enabled") as setting:
            return "on" if setting.read().strip() == "1" else "off"
    except OSError:
        return "unknown"


def stop_busy_load(process):
    if process is None:
        return
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    process.wait()


def checkpoint(work, shape, dtype):
    folder = os.path.join(work, f"{shape}-{dtype.lower()}")
    if not os.path.exists(os.path.join(folder, "model.safetensors")):
        print(f"generating a random {shape} checkpoint ({dtype}) in {folder} …", flush=True)
        subprocess.run(["/usr/bin/python3", GENERATOR, "--bench-model", folder, "--shape", shape,
                        "--dtype", dtype], check=True)
    return folder


def run_json(command, label, env=None):
    result = json.loads(subprocess.run(command, check=True, capture_output=True, text=True,
                                       env=env).stdout)
    # Every run as it ends, so a long comparison that is stopped still shows what it measured.
    print(f"    {label} {os.path.basename(command[0])}: {json.dumps(result)}", flush=True)
    return result


def ratio_line(name, base, ours, goal, label="baseline"):
    r = base / ours
    verdict = "" if goal is None else f" (goal >= {goal}: {'met' if r >= goal else 'MISSED'})"
    return f"  {name:<26} {label} {base:9.3f}  ours {ours:9.3f}  ratio {r:5.2f}x{verdict}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--baseline", required=True, help="build folder of the earlier engine")
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--shapes", default="base,turbo")
    parser.add_argument("--threads", default="2,8")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--tokens", type=int, default=100)
    parser.add_argument("--dtype", default="F16")
    parser.add_argument("--skip-end-to-end", action="store_true")
    load = parser.add_mutually_exclusive_group()
    load.add_argument("--busy", action="store_true",
                      help="keep every core busy with another program meanwhile")
    load.add_argument("--busy-same-session", action="store_true",
                      help="the same load, but in this script's session")
    parser.add_argument("--work", default="/tmp/sorvel-whisper-compare")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    busy = (start_busy_load(own_session=args.busy)
            if args.busy or args.busy_same_session else None)
    try:
        compare(args)
    finally:
        stop_busy_load(busy)


def compare(args):

    flags = cpu_flags()
    print(f"CPU instruction sets: {' '.join(flags)}; {os.cpu_count()} hardware threads"
          + ("; every core kept busy by another program" if args.busy else "")
          + ("; every core kept busy by a load in this session" if args.busy_same_session
             else "")
          + (f"; autogroup {autogroup()}" if args.busy or args.busy_same_session else ""))
    samples = None if args.skip_end_to_end else speech(args.work)
    # The baseline as this environment runs it (OpenBLAS guesses its core unless
    # OPENBLAS_CORETYPE is set); our engine must not need a variable, so none is forced.
    default_env = dict(os.environ)
    default_env.pop("SORVEL_WHISPER_KERNELS", None)
    best = best_openblas_core(flags)
    # name: (build folder, environment, whether it runs the end-to-end bench too)
    variants = {"baseline": (args.baseline, default_env, True)}
    if best:
        variants["baseline-best"] = (args.baseline, dict(default_env, OPENBLAS_CORETYPE=best),
                                     False)
    variants["ours"] = (args.build, default_env, True)
    for name, (_, env, _) in variants.items():
        core = openblas_core(env)
        path = ("own kernels for half-precision weights (fp32 weights: OpenBLAS " + core + ")"
                if name == "ours" else "OpenBLAS core " + core)
        print(f"{name}: products on {path}")
    for shape in args.shapes.split(","):
        folder = checkpoint(args.work, shape, args.dtype)
        for threads in (int(t) for t in args.threads.split(",")):
            results = {name: {"encode": [], "decode": [], "peak": [], "end_to_end": [],
                              "mel": [], "kernels": []} for name in variants}
            loads = []
            for _ in range(args.rounds):
                for name, (build, env, whole_run) in variants.items():
                    loads.append(os.getloadavg()[0])
                    engine = run_json([os.path.join(build, "bench", "WhisperEngineBench"),
                                       folder, str(threads), str(args.tokens)], name, env)
                    results[name]["encode"].append(engine["encode_s"])
                    results[name]["decode"].append(engine["decode_ms_per_token"])
                    results[name]["peak"].append(engine["peak_rss_mb"])
                    results[name]["kernels"].append(engine.get("kernels", "?"))
                    if "mel_ms_per_window" in engine:
                        results[name]["mel"].append(engine["mel_ms_per_window"])
                    if samples and whole_run:
                        whole = run_json([os.path.join(build, "bench", "WhisperDecodingBench"),
                                          folder, samples, str(threads)], name, env)
                        results[name]["end_to_end"].append(whole["transcribe_s"])
            median = {name: {k: statistics.median(v) for k, v in r.items() if v and k != "kernels"}
                      for name, r in results.items()}
            b, o = median["baseline"], median["ours"]
            print(f"shape {shape} ({args.dtype}), {threads} threads, {args.rounds} interleaved "
                  f"rounds, medians; load average 1 min at each run: "
                  f"{', '.join(f'{x:.1f}' for x in loads)}; our kernel set: "
                  f"{', '.join(sorted(set(results['ours']['kernels'])))}")
            print(ratio_line("encoder window (s)", b["encode"], o["encode"],
                             GOALS.get(("encode", threads, shape))))
            if "baseline-best" in median:
                print(ratio_line(f"encoder vs {best} (s)", median["baseline-best"]["encode"],
                                 o["encode"], BEST_CORE_GOAL, label="best   "))
            print(ratio_line("decode (ms/token)", b["decode"], o["decode"],
                             GOALS.get(("decode", threads, shape))))
            if samples:
                print(ratio_line("60 s end to end (s)", b["end_to_end"], o["end_to_end"],
                                 GOALS.get(("end_to_end", threads, shape))))
            if "mel" in o:
                print(f"  {'log-mel per 30 s (ms)':<26} ours {o['mel']:9.2f}  (goal <= "
                      f"{MEL_GOAL_MS}: {'met' if o['mel'] <= MEL_GOAL_MS else 'MISSED'})")
            goal = MEMORY_GOALS_MB.get(shape)
            print(f"  {'peak memory (MB)':<26} baseline {b['peak']:9.0f}  ours {o['peak']:9.0f}"
                  f"  (not above the baseline: {'met' if o['peak'] <= b['peak'] else 'MISSED'})"
                  + ("" if goal is None else
                     f"  (goal <= {goal}: {'met' if o['peak'] <= goal else 'MISSED'})"),
                  flush=True)

if __name__ == "__main__":
    main()
