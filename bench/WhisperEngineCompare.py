#!/usr/bin/python3
"""The speech engine against an earlier build of itself, side by side on the same checkpoints.

Usage: bench/WhisperEngineCompare.py --baseline BUILD_DIR [--build BUILD_DIR]
           [--shapes base,turbo] [--threads 2,8] [--rounds 3] [--tokens 100]
           [--dtype F16] [--skip-end-to-end] [--work FOLDER]

For every shape and thread count it runs, in interleaved rounds (baseline, ours, baseline, ours,
…), bench/WhisperEngineBench (one 30 s encoder window, then greedy decoding of N tokens) and
bench/WhisperDecodingBench (60 s of espeak-ng speech end to end, greedy, no fallback) of both
builds on the same generated checkpoint, and prints the medians, the ratios baseline ÷ ours
(above 1: we are faster) and the machine's load average at every round. The machine may be
shared: the ratios of interleaved runs are what to quote, not single times.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
GENERATOR = os.path.join(ROOT, "Tests", "WhisperEngine", "make_whisper_fixtures.py")

# Speed-up goals (baseline ÷ ours) per measure and thread count, and memory ceilings in MB.
GOALS = {
    ("decode", 8): 2.2, ("decode", 2): 1.7,
    ("encode", 8, "base"): 1.6,
    ("end_to_end", 8): 1.7, ("end_to_end", 2): 1.2,
}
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


def speech(work):
    raw = os.path.join(work, "speech.f32")
    if not os.path.exists(raw):
        sys.path.insert(0, HERE)
        import WhisperDecodingBench  # noqa: E402  (the same 60 s of speech)
        WhisperDecodingBench.speech_samples(work)
    return raw


def checkpoint(work, shape, dtype):
    folder = os.path.join(work, f"{shape}-{dtype.lower()}")
    if not os.path.exists(os.path.join(folder, "model.safetensors")):
        print(f"generating a random {shape} checkpoint ({dtype}) in {folder} …", flush=True)
        subprocess.run(["/usr/bin/python3", GENERATOR, "--bench-model", folder, "--shape", shape,
                        "--dtype", dtype], check=True)
    return folder


def run_json(command):
    result = json.loads(subprocess.run(command, check=True, capture_output=True,
                                       text=True).stdout)
    # Every run as it ends, so a long comparison that is stopped still shows what it measured.
    print(f"    {os.path.basename(os.path.dirname(os.path.dirname(command[0])))}/"
          f"{os.path.basename(command[0])}: {json.dumps(result)}", flush=True)
    return result


def ratio_line(name, base, ours, goal):
    r = base / ours
    verdict = "" if goal is None else f" (goal >= {goal}: {'met' if r >= goal else 'MISSED'})"
    return f"  {name:<22} baseline {base:9.3f}  ours {ours:9.3f}  ratio {r:5.2f}x{verdict}"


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
    parser.add_argument("--work", default="/tmp/sorvel-whisper-compare")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)

    print(f"CPU instruction sets: {' '.join(cpu_flags())}; {os.cpu_count()} hardware threads")
    samples = None if args.skip_end_to_end else speech(args.work)
    builds = {"baseline": args.baseline, "ours": args.build}
    for shape in args.shapes.split(","):
        folder = checkpoint(args.work, shape, args.dtype)
        for threads in (int(t) for t in args.threads.split(",")):
            results = {name: {"encode": [], "decode": [], "peak": [], "end_to_end": []}
                       for name in builds}
            loads = []
            for _ in range(args.rounds):
                for name, build in builds.items():
                    loads.append(os.getloadavg()[0])
                    engine = run_json([os.path.join(build, "bench", "WhisperEngineBench"),
                                       folder, str(threads), str(args.tokens)])
                    results[name]["encode"].append(engine["encode_s"])
                    results[name]["decode"].append(engine["decode_ms_per_token"])
                    results[name]["peak"].append(engine["peak_rss_mb"])
                    if samples:
                        whole = run_json([os.path.join(build, "bench", "WhisperDecodingBench"),
                                          folder, samples, str(threads)])
                        results[name]["end_to_end"].append(whole["transcribe_s"])
            median = {name: {k: statistics.median(v) for k, v in r.items() if v}
                      for name, r in results.items()}
            b, o = median["baseline"], median["ours"]
            print(f"shape {shape} ({args.dtype}), {threads} threads, {args.rounds} interleaved "
                  f"rounds, medians; load average 1 min at each run: "
                  f"{', '.join(f'{x:.1f}' for x in loads)}")
            print(ratio_line("encoder window (s)", b["encode"], o["encode"],
                             GOALS.get(("encode", threads, shape))))
            print(ratio_line("decode (ms/token)", b["decode"], o["decode"],
                             GOALS.get(("decode", threads))))
            if samples:
                print(ratio_line("60 s end to end (s)", b["end_to_end"], o["end_to_end"],
                                 GOALS.get(("end_to_end", threads))))
            goal = MEMORY_GOALS_MB.get(shape)
            print(f"  {'peak memory (MB)':<22} baseline {b['peak']:9.0f}  ours {o['peak']:9.0f}"
                  + ("" if goal is None else
                     f"  (goal <= {goal}: {'met' if o['peak'] <= goal else 'MISSED'})"),
                  flush=True)


if __name__ == "__main__":
    main()
