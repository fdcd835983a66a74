#!/usr/bin/python3
"""Real-time factor of long-form transcription, our engine against a torch reference.

Usage: WhisperDecodingBench.py BUILD_DIR [--shapes tiny,base] [--threads 2,8]
       WhisperDecodingBench.py BUILD_DIR --steps-against BASELINE_BUILD_DIR [--shapes base,turbo]
           [--threads 2,8] [--rounds 3] [--tokens 100] [--busy] [--work FOLDER]

With --steps-against it times decoding steps alone (bench/WhisperDecodingBench --steps: greedy
steps against a full window of made-up encoder output) of two builds on the same generated f16
checkpoints in interleaved rounds, and prints the CPU's instruction sets, the load average at
every run, the medians, the ratios baseline / ours and whether 8 threads decode at least as fast
as 2. --busy keeps every core busy with one spinning process per hardware thread meanwhile.

Generates random checkpoints of published shapes (Tests/WhisperEngine/make_whisper_fixtures.py)
and 60 s of speech with espeak-ng, then for every shape and thread count runs
bench/WhisperDecodingBench (our engine) and the torch reference below on the same samples with
the same decoding: log-mel per 30 s window, greedy at temperature 0 without fallback or
no-speech skip, the same token suppression and timestamp rules, and the same seek with the
1 s window clip. The reference runs in float32 with a key/value cache. Prints one JSON line per
run and the ratio reference time / our time.
"""

import json
import math
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
import torch
import torch.nn.functional as F

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "Tests", "WhisperEngine"))
import make_whisper_fixtures as fx  # noqa: E402

SHAPES = {
    "tiny": dict(name="tiny", width=384, encoder_layers=4, decoder_layers=4, heads=6, ffn=1536,
                 mels=80, vocab=51865, dtype="F32", text_positions=448, list_timestamps=True),
    "base": fx.BENCH_SHAPES["base"],
}
SPEECH = ("The meeting started a little late because the projector would not connect. "
          "We went through the budget for the next quarter, the hiring plan for the support "
          "team and the schedule for the product launch. Maria asked whether the launch date "
          "could move by two weeks, since the translations are not finished yet. Tom said the "
          "marketing material is ready, but the website still needs a review by the legal "
          "department. Everyone agreed to meet again on Thursday at ten o'clock to decide. ")
AUDIO_SECONDS = 60
SAMPLE_LIMIT = 224
CLIP_FRAMES = 100


def speech_samples(folder):
    wav, raw = os.path.join(folder, "speech.wav"), os.path.join(folder, "speech.f32")
    subprocess.run(["espeak-ng", "-s", "150", "-w", wav, SPEECH * 2], check=True)
    subprocess.run(["sox", wav, "-r", "16000", "-c", "1", "-b", "32", "-e", "floating-point",
                    "-t", "raw", raw, "pad", "0", str(AUDIO_SECONDS), "trim", "0",
                    str(AUDIO_SECONDS)], check=True)
    return raw, np.fromfile(raw, dtype=np.float32)


def read_safetensors(path):
    with open(path, "rb") as f:
        size = int.from_bytes(f.read(8), "little")
        header = json.loads(f.read(size))
        data = f.read()
    weights = {}
    for name, entry in header.items():
        if name == "__metadata__":
            continue
        begin, end = entry["data_offsets"]
        assert entry["dtype"] == "F32"
        weights[name] = torch.frombuffer(bytearray(data[begin:end]),
                                         dtype=torch.float32).reshape(entry["shape"])
    return weights


class Reference:
    """Whisper's forward pass in float32 with a key/value cache."""

    def __init__(self, weights, shape):
        self.w, self.shape, self.heads = weights, shape, shape["heads"]
        self.filters = fx.slaney_mel_filters(shape["mels"]).float()
        self.window = torch.hann_window(fx.N_FFT)

    def ln(self, x, p):
        return F.layer_norm(x, (x.shape[-1],), self.w[p + ".weight"], self.w[p + ".bias"], 1e-5)

    def lin(self, x, p, bias=True):
        return F.linear(x, self.w[p + ".weight"], self.w[p + ".bias"] if bias else None)

    def split(self, x):
        return x.view(x.shape[0], self.heads, -1).transpose(0, 1)

    def attend(self, q, k, v, causal=False):
        q, k, v = self.split(q), self.split(k), self.split(v)
        scores = (q @ k.transpose(1, 2)) / math.sqrt(q.shape[-1])
        if causal:
            n = scores.shape[-1]
            scores = scores + torch.full((n, n), float("-inf")).triu(1)
        out = scores.softmax(-1) @ v
        return out.transpose(0, 1).reshape(q.shape[1], -1)

    def mel(self, samples):
        audio = torch.zeros(fx.WINDOW_SAMPLES)
        audio[:len(samples)] = torch.from_numpy(samples)
        stft = torch.stft(audio, fx.N_FFT, fx.HOP, window=self.window, return_complex=True)
        power = (self.filters @ (stft[..., :-1].abs() ** 2)).clamp(min=1e-10).log10()
        power = torch.maximum(power, power.max() - 8.0)
        return (power + 4.0) / 4.0

    def encode(self, mel):
        w = self.w
        x = F.gelu(F.conv1d(mel[None], w["model.encoder.conv1.weight"],
                            w["model.encoder.conv1.bias"], padding=1))
        x = F.gelu(F.conv1d(x, w["model.encoder.conv2.weight"], w["model.encoder.conv2.bias"],
                            stride=2, padding=1))
        x = x[0].T + w["model.encoder.embed_positions.weight"]
        for i in range(self.shape["encoder_layers"]):
            p = f"model.encoder.layers.{i}"
            h = self.ln(x, p + ".self_attn_layer_norm")
            a = p + ".self_attn"
            x = x + self.lin(self.attend(self.lin(h, a + ".q_proj"),
                                         self.lin(h, a + ".k_proj", False),
                                         self.lin(h, a + ".v_proj")), a + ".out_proj")
            x = x + self.lin(F.gelu(self.lin(self.ln(x, p + ".final_layer_norm"), p + ".fc1")),
                             p + ".fc2")
        return self.ln(x, "model.encoder.layer_norm")

    def start(self, features):
        cross = []
        for i in range(self.shape["decoder_layers"]):
            a = f"model.decoder.layers.{i}.encoder_attn"
            cross.append((self.lin(features, a + ".k_proj", False),
                          self.lin(features, a + ".v_proj")))
        return {"cross": cross, "self": [None] * self.shape["decoder_layers"], "length": 0}

    def decode(self, state, tokens):
        w, n = self.w, state["length"]
        x = w["model.decoder.embed_tokens.weight"][tokens] + \
            w["model.decoder.embed_positions.weight"][n:n + len(tokens)]
        for i in range(self.shape["decoder_layers"]):
            p = f"model.decoder.layers.{i}"
            h = self.ln(x, p + ".self_attn_layer_norm")
            a = p + ".self_attn"
            k, v = self.lin(h, a + ".k_proj", False), self.lin(h, a + ".v_proj")
            if state["self"][i] is not None:
                k = torch.cat([state["self"][i][0], k])
                v = torch.cat([state["self"][i][1], v])
            state["self"][i] = (k, v)
            x = x + self.lin(self.attend(self.lin(h, a + ".q_proj"), k, v,
                                         causal=n == 0 and len(tokens) > 1), a + ".out_proj")
            h = self.ln(x, p + ".encoder_attn_layer_norm")
            ck, cv = state["cross"][i]
            x = x + self.lin(self.attend(self.lin(h, p + ".encoder_attn.q_proj"), ck, cv),
                             p + ".encoder_attn.out_proj")
            x = x + self.lin(F.gelu(self.lin(self.ln(x, p + ".final_layer_norm"), p + ".fc1")),
                             p + ".fc2")
        state["length"] = n + len(tokens)
        return self.ln(x[-1], "model.decoder.layer_norm") @ w["model.decoder.embed_tokens.weight"].T


def apply_rules(logits, sampled, ids, tb, last_allowed):
    """Control-token suppression and the timestamp rules, as our engine applies them."""
    inf = float("-inf")
    logits[ids["<|startoftranscript|>"]:ids["<|notimestamps|>"] + 1] = inf
    count = len(sampled)
    last_ts = count >= 1 and sampled[-1] >= tb
    penultimate_ts = count < 2 or sampled[-2] >= tb
    if last_ts:
        if penultimate_ts:
            logits[tb:] = inf
        else:
            logits[:ids["<|endoftext|>"]] = inf
    stamps = [t for t in sampled if t >= tb]
    if stamps:
        floor = stamps[-1] if last_ts and not penultimate_ts else stamps[-1] + 1
        logits[tb:floor] = inf
    if count == 0:
        logits[:tb] = inf
    logits[tb + last_allowed + 1:] = inf
    if torch.logsumexp(logits[tb:], 0) > logits[:tb].max():
        logits[:tb] = inf


def seek_after(tokens, tb, frames):
    """The next window's offset in frames (SegmentParser's rule with a 1 s clip)."""
    is_ts = [t >= tb for t in tokens]
    cuts = [i for i in range(1, len(tokens)) if is_ts[i - 1] and is_ts[i]]
    single_ending = len(tokens) >= 2 and not is_ts[-2] and is_ts[-1]
    spans = []
    if cuts:
        if single_ending:
            cuts.append(len(tokens))
        begin = 0
        for end in cuts:
            spans.append(((tokens[begin] - tb) * 2, (tokens[end - 1] - tb) * 2))
            begin = end
        seek = frames if single_ending else (tokens[begin - 1] - tb) * 2
    else:
        start = (tokens[0] - tb) * 2 if tokens and is_ts[0] else 0
        end = frames
        for i in range(len(tokens) - 1, 0, -1):
            if is_ts[i]:
                end = (tokens[i] - tb) * 2 if (tokens[i] - tb) * 2 > start else end
                break
        spans = [(start, max(start, end))] if tokens else []
        seek = frames
    if frames >= fx.WINDOW_FRAMES:
        clip = frames - CLIP_FRAMES
        kept = 0
        while kept < len(spans) and spans[kept][1] <= clip:
            kept += 1
        if kept == 0 and spans and spans[0][0] < clip:
            spans[0] = (spans[0][0], clip)
            kept = 1
        spans = spans[:kept]
        seek = clip if not spans or spans[-1][1] <= 0 else spans[-1][1]
    return seek if seek > 0 else frames


def reference_transcribe(model, samples, ids, tb, positions):
    prompt = [ids["<|startoftranscript|>"], ids["<|en|>"], ids["<|transcribe|>"]]
    content = len(samples) // fx.HOP
    seek, windows, sampled_total = 0, 0, 0
    with torch.inference_mode():
        while seek < content:
            frames = min(fx.WINDOW_FRAMES, content - seek)
            window = samples[seek * fx.HOP:(seek + frames) * fx.HOP]
            state = model.start(model.encode(model.mel(window)))
            logits = model.decode(state, prompt)
            tokens = []
            for step in range(min(SAMPLE_LIMIT, positions - len(prompt))):
                apply_rules(logits, tokens, ids, tb, round(frames / 2))
                token = int(logits.argmax())
                if token == ids["<|endoftext|>"]:
                    break
                tokens.append(token)
                if step + 1 < min(SAMPLE_LIMIT, positions - len(prompt)):
                    logits = model.decode(state, [token])
            sampled_total += len(tokens)
            seek += seek_after(tokens, tb, frames)
            windows += 1
    return windows, sampled_total


def cpu_flags():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("flags"):
                flags = set(line.split(":", 1)[1].split())
                wanted = ["sse4_2", "avx", "avx2", "fma", "f16c", "avx512f", "avx512bw",
                          "avx512vl", "avx512_fp16", "avx512_bf16", "avx512_vnni"]
                return [flag for flag in wanted if flag in flags]
    return []


def spin_forever():
    while True:
        pass


def compare_steps(build, baseline, shapes, threads, rounds, tokens, busy, work):
    import multiprocessing
    import statistics
    os.makedirs(work, exist_ok=True)
    print(f"CPU instruction sets: {' '.join(cpu_flags())}; {os.cpu_count()} hardware threads; "
          f"{'every core kept busy by other processes' if busy else 'no added load'}",
          flush=True)
    spinners = []
    if busy:
        for _ in range(os.cpu_count()):
            spinner = multiprocessing.Process(target=spin_forever, daemon=True)
            spinner.start()
            spinners.append(spinner)
    try:
        for name in shapes:
            folder = os.path.join(work, f"{name}-f16")
            if not os.path.exists(os.path.join(folder, "model.safetensors")):
                shape = dict(fx.BENCH_SHAPES[name], dtype="F16")
                fx.write_bench_model(folder, shape)
            medians = {}
            for count in threads:
                times = {"baseline": [], "ours": []}
                peaks = {"baseline": [], "ours": []}
                loads = []
                for _ in range(rounds):
                    for label, root in (("baseline", baseline), ("ours", build)):
                        binary = os.path.join(root, "bench", "WhisperDecodingBench")
                        result = json.loads(subprocess.run(
                            [binary, "--steps", folder, str(count), str(tokens)], check=True,
                            capture_output=True, text=True).stdout)
                        print(f"    {label}: {json.dumps(result)}", flush=True)
                        times[label].append(result["decode_ms_per_token"])
                        peaks[label].append(result["peak_rss_mb"])
                        loads.append(result["load_average_1min"])
                b, o = statistics.median(times["baseline"]), statistics.median(times["ours"])
                medians[count] = o
                print(f"{name} (F16), {count} threads, {rounds} interleaved rounds, medians; "
                      f"load average 1 min at each run: {', '.join(f'{x:.1f}' for x in loads)}")
                print(f"  decode (ms/token)  baseline {b:8.3f}  ours {o:8.3f}  ratio {b / o:5.2f}x")
                print(f"  peak memory (MB)   baseline {max(peaks['baseline']):8.1f}  "
                      f"ours {max(peaks['ours']):8.1f}", flush=True)
            if len(medians) > 1:
                fewest, most = min(medians), max(medians)
                verdict = "yes" if medians[most] <= medians[fewest] else "NO"
                print(f"{name}: ours at {most} threads at least as fast as at {fewest}: {verdict} "
                      f"({medians[most]:.3f} vs {medians[fewest]:.3f} ms/token)", flush=True)
    finally:
        for spinner in spinners:
            spinner.terminate()
            spinner.join()


def main(argv):
    build = argv[1]
    if "--steps-against" in argv:
        def option(name, default):
            return argv[argv.index(name) + 1] if name in argv else default
        compare_steps(build, option("--steps-against", None),
                      option("--shapes", "base,turbo").split(","),
                      [int(t) for t in option("--threads", "2,8").split(",")],
                      int(option("--rounds", "3")), int(option("--tokens", "100")),
                      "--busy" in argv,
                      option("--work", os.path.join(tempfile.gettempdir(), "whisper-steps")))
        return
    shapes = ["tiny", "base"]
    threads = [2, 8]
    for i, arg in enumerate(argv):
        if arg == "--shapes":
            shapes = argv[i + 1].split(",")
        if arg == "--threads":
            threads = [int(t) for t in argv[i + 1].split(",")]
    binary = os.path.join(build, "bench", "WhisperDecodingBench")
    with tempfile.TemporaryDirectory() as work:
        raw, samples = speech_samples(work)
        for name in shapes:
            shape = SHAPES[name]
            folder = os.path.join(work, name)
            fx.write_bench_model(folder, shape)
            ids, tb = fx.special_layout(shape["vocab"])
            model = Reference(read_safetensors(os.path.join(folder, "model.safetensors")), shape)
            for count in threads:
                ours = json.loads(subprocess.run([binary, folder, raw, str(count)], check=True,
                                                 capture_output=True, text=True).stdout)
                torch.set_num_threads(count)
                start = time.perf_counter()
                windows, sampled = reference_transcribe(model, samples, ids, tb,
                                                        shape["text_positions"])
                seconds = time.perf_counter() - start
                reference = {"windows": windows, "sampled_tokens": sampled,
                             "transcribe_s": round(seconds, 3),
                             "rtf": round(seconds / AUDIO_SECONDS, 5)}
                print(json.dumps({"shape": name, "threads": count, "ours": ours,
                                  "reference": reference,
                                  "speedup": round(seconds / ours["transcribe_s"], 2)}),
                      flush=True)


if __name__ == "__main__":
    main(sys.argv)
