#!/usr/bin/python3
"""Writes small random Whisper checkpoints in the Hugging Face layout, with reference outputs.

Usage: make_whisper_fixtures.py OUTPUT_FOLDER [--only NAME]
       make_whisper_fixtures.py --bench-model FOLDER --shape base|turbo [--dtype F32|F16|BF16]

For every fixture shape, OUTPUT_FOLDER/NAME/ receives:
  model/       config.json, generation_config.json, preprocessor_config.json,
               model.safetensors (F32, F16 or BF16), tokenizer.json, tokenizer_config.json
  audio-a.f32, audio-b.f32, clip.f32   16 kHz mono samples, little-endian float32
  reference.json and *.f32             the reference outputs, computed here in float64 from the
                                       published architecture with torch (weights rounded to
                                       the stored dtype first)

The reference is written independently of the engine: its own mel filter bank (librosa's
formulas), torch.stft for the spectrum and the forward pass of the published model.
"""

import json
import math
import os
import sys

import numpy as np
import torch
import torch.nn.functional as F

SAMPLE_RATE = 16000
N_FFT = 400
HOP = 160
WINDOW_SAMPLES = 480000
WINDOW_FRAMES = 3000

LANGUAGES = (
    "en zh de es ru ko fr ja pt tr pl ca nl ar sv it id hi fi vi he uk el ms cs ro da hu ta no "
    "th ur hr bg lt la mi ml cy sk te fa lv bn sr az sl kn et mk br eu is hy ne mn bs kk sq sw "
    "gl mr pa si km sn yo so af oc ka be tg sd gu am yi lo uz fo ht ps tk nn mt sa lb my bo tl "
    "mg as tt haw ln ha ba jw su yue"
).split()

FIXTURES = [
    # name, width, encoder layers, decoder layers, heads, ffn, mels, vocabulary, dtype,
    # text positions, whether tokenizer.json lists the timestamp tokens
    dict(name="multilingual-f32-80", width=64, encoder_layers=2, decoder_layers=2, heads=4,
         ffn=256, mels=80, vocab=51865, dtype="F32", text_positions=64, list_timestamps=False),
    dict(name="largev3-f16-128", width=96, encoder_layers=1, decoder_layers=2, heads=4,
         ffn=384, mels=128, vocab=51866, dtype="F16", text_positions=48, list_timestamps=True),
    dict(name="english-bf16-80", width=48, encoder_layers=1, decoder_layers=1, heads=3,
         ffn=192, mels=80, vocab=51864, dtype="BF16", text_positions=40, list_timestamps=False),
]

BENCH_SHAPES = {
    "base": dict(name="base", width=512, encoder_layers=6, decoder_layers=6, heads=8, ffn=2048,
                 mels=80, vocab=51865, dtype="F32", text_positions=448, list_timestamps=True),
    "turbo": dict(name="turbo", width=1280, encoder_layers=32, decoder_layers=4, heads=20,
                  ffn=5120, mels=128, vocab=51866, dtype="F16", text_positions=448,
                  list_timestamps=True),
}

GENERATED_STEPS = 10


# ----------------------------------------------------------------------------- vocabulary

def special_layout(vocab):
    """Whisper's control-token ids for a published vocabulary size."""
    if vocab == 51864:
        eot, languages, nospeech = 50256, LANGUAGES[:99], "<|nocaptions|>"
    elif vocab == 51865:
        eot, languages, nospeech = 50257, LANGUAGES[:99], "<|nocaptions|>"
    elif vocab == 51866:
        eot, languages, nospeech = 50257, LANGUAGES[:100], "<|nospeech|>"
    else:
        raise ValueError(vocab)
    names = ["<|endoftext|>", "<|startoftranscript|>"] + [f"<|{c}|>" for c in languages]
    names += ["<|translate|>", "<|transcribe|>", "<|startoflm|>", "<|startofprev|>", nospeech,
              "<|notimestamps|>"]
    ids = {name: eot + i for i, name in enumerate(names)}
    timestamp_begin = eot + len(names)
    assert timestamp_begin + 1501 == vocab
    return ids, timestamp_begin


def byte_encoder():
    """GPT-2's bytes_to_unicode."""
    bs = list(range(ord("!"), ord("~") + 1)) + list(range(0xA1, 0xAD)) + list(range(0xAE, 0x100))
    cs = bs[:]
    n = 0
    for b in range(256):
        if b not in bs:
            bs.append(b)
            cs.append(256 + n)
            n += 1
    return {b: chr(c) for b, c in zip(bs, cs)}, bs


# Tokens that split characters across token boundaries, as real byte-level BPE does.
CHOSEN_TOKENS = [b" hello", b" world", b" caf", b"\xe2\x82", b"\xe6\x97", b"\xa5\xe6",
                 b"\x9c\xac", b"\xf0\x9f", b"\x8e\x89", b" the", b"ing"]


def make_vocabulary(vocab):
    ids, timestamp_begin = special_layout(vocab)
    eot = ids["<|endoftext|>"]
    encoder, byte_order = byte_encoder()
    token_bytes = [bytes([b]) for b in byte_order]
    token_bytes += CHOSEN_TOKENS
    n = 0
    while len(token_bytes) < eot:
        word, k = b"", n
        while True:
            word = bytes([ord("a") + k % 26]) + word
            k //= 26
            if k == 0:
                break
        token_bytes.append(b" " + word + b"q")
        n += 1
    assert len(set(token_bytes)) == len(token_bytes)
    return token_bytes, ids, timestamp_begin, encoder


def timestamp_text(i):
    return f"<|{i * 0.02:.2f}|>"


def write_tokenizer(folder, vocab, list_timestamps):
    token_bytes, ids, timestamp_begin, encoder = make_vocabulary(vocab)
    vocab_json = {"".join(encoder[b] for b in tb): i for i, tb in enumerate(token_bytes)}
    added = [dict(id=i, content=name, single_word=False, lstrip=False, rstrip=False,
                  normalized=False, special=True) for name, i in ids.items()]
    if list_timestamps:
        added += [dict(id=timestamp_begin + i, content=timestamp_text(i), single_word=False,
                       lstrip=False, rstrip=False, normalized=True, special=False)
                  for i in range(1501)]
    merges = ["Ġ h", "Ġh e", "Ġhe l", "Ġhel l", "Ġhell o"]
    tokenizer = {
        "version": "1.0", "truncation": None, "padding": None, "added_tokens": added,
        "normalizer": None,
        "pre_tokenizer": {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": True},
        "post_processor": None,
        "decoder": {"type": "ByteLevel", "add_prefix_space": True, "trim_offsets": True},
        "model": {"type": "BPE", "dropout": None, "unk_token": None,
                  "continuing_subword_prefix": "", "end_of_word_suffix": "",
                  "fuse_unk": False, "vocab": vocab_json, "merges": merges},
    }
    with open(os.path.join(folder, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(tokenizer, f, ensure_ascii=False)
    with open(os.path.join(folder, "tokenizer_config.json"), "w") as f:
        json.dump({"tokenizer_class": "WhisperTokenizer", "model_max_length": 1024,
                   "bos_token": "<|endoftext|>", "eos_token": "<|endoftext|>",
                   "unk_token": "<|endoftext|>", "pad_token": "<|endoftext|>"}, f)
    return token_bytes, ids, timestamp_begin


def decode_reference(token_bytes, ids, timestamp_begin, tokens, include_special):
    """Independent decoding: join the bytes, then read them as UTF-8 with replacement."""
    names = {i: name for name, i in ids.items()}
    eot = ids["<|endoftext|>"]
    out = b""
    for t in tokens:
        if t < eot:
            out += token_bytes[t]
        elif include_special:
            out += (names[t] if t in names else timestamp_text(t - timestamp_begin)).encode()
    return out.decode("utf-8", errors="replace")


def decode_cases(token_bytes, ids, timestamp_begin):
    index = {tb: i for i, tb in enumerate(token_bytes)}
    t = lambda b: index[b]
    sot, eot = ids["<|startoftranscript|>"], ids["<|endoftext|>"]
    sequences = [
        [t(b"\xe2\x82"), t(b"\xac")],
        [t(b" caf"), t(b"\xc3"), t(b"\xa9")],
        [t(b"\xe6\x97"), t(b"\xa5\xe6"), t(b"\x9c\xac")],
        [t(b"\xf0\x9f"), t(b"\x8e\x89"), t(b" world")],
        [t(b"\xf0\x9f")],
        [t(b"\xe2\x82"), t(b" hello")],
        [t(b"\xff"), t(b"\xa9"), t(b" the")],
        [sot, ids["<|en|>"], ids["<|transcribe|>"], timestamp_begin, t(b" hello"),
         timestamp_begin + 50, eot],
    ]
    return [dict(tokens=s, text=decode_reference(token_bytes, ids, timestamp_begin, s, False),
                 textWithSpecial=decode_reference(token_bytes, ids, timestamp_begin, s, True))
            for s in sequences]


# ----------------------------------------------------------------------------- weights

def sinusoids(length, channels, max_timescale=10000):
    increment = math.log(max_timescale) / (channels // 2 - 1)
    inv = torch.exp(-increment * torch.arange(channels // 2, dtype=torch.float64))
    scaled = torch.arange(length, dtype=torch.float64)[:, None] * inv[None, :]
    return torch.cat([torch.sin(scaled), torch.cos(scaled)], dim=1)


def make_weights(shape, seed, dtype=torch.float64):
    """Random weights with the published names. Query/key projections are drawn larger and the
    decoder's final norm gain is raised so that attention is peaked and the text depends on the
    audio (with N(0, 0.02) everywhere the decoder repeats one token forever)."""
    g = torch.Generator().manual_seed(seed)
    d, ffn = shape["width"], shape["ffn"]
    qk_std = 1.6 / math.sqrt(d)
    w = {}

    def normal(name, dims, std=0.02):
        w[name] = torch.randn(*dims, generator=g, dtype=dtype) * std

    def norm(prefix, gain=1.0):
        w[prefix + ".weight"] = gain + 0.1 * torch.randn(d, generator=g, dtype=dtype)
        normal(prefix + ".bias", (d,))

    def attention(prefix):
        normal(prefix + ".q_proj.weight", (d, d), qk_std)
        normal(prefix + ".q_proj.bias", (d,))
        normal(prefix + ".k_proj.weight", (d, d), qk_std)
        normal(prefix + ".v_proj.weight", (d, d), 1.0 / math.sqrt(d))
        normal(prefix + ".v_proj.bias", (d,))
        normal(prefix + ".out_proj.weight", (d, d), 1.0 / math.sqrt(d))
        normal(prefix + ".out_proj.bias", (d,))

    def mlp(prefix):
        normal(prefix + ".fc1.weight", (ffn, d), 1.0 / math.sqrt(d))
        normal(prefix + ".fc1.bias", (ffn,))
        normal(prefix + ".fc2.weight", (d, ffn), 1.0 / math.sqrt(ffn))
        normal(prefix + ".fc2.bias", (d,))

    normal("model.encoder.conv1.weight", (d, shape["mels"], 3), 1.0 / math.sqrt(shape["mels"]))
    normal("model.encoder.conv1.bias", (d,))
    normal("model.encoder.conv2.weight", (d, d, 3), 1.0 / math.sqrt(3 * d))
    normal("model.encoder.conv2.bias", (d,))
    w["model.encoder.embed_positions.weight"] = sinusoids(1500, d).to(dtype)
    for i in range(shape["encoder_layers"]):
        p = f"model.encoder.layers.{i}"
        norm(p + ".self_attn_layer_norm")
        attention(p + ".self_attn")
        norm(p + ".final_layer_norm")
        mlp(p)
    norm("model.encoder.layer_norm")
    normal("model.decoder.embed_tokens.weight", (shape["vocab"], d), 0.02)
    normal("model.decoder.embed_positions.weight", (shape["text_positions"], d), 0.1)
    for i in range(shape["decoder_layers"]):
        p = f"model.decoder.layers.{i}"
        norm(p + ".self_attn_layer_norm")
        attention(p + ".self_attn")
        norm(p + ".encoder_attn_layer_norm")
        attention(p + ".encoder_attn")
        norm(p + ".final_layer_norm")
        mlp(p)
    norm("model.decoder.layer_norm", gain=4.0)
    return w


TORCH_DTYPES = {"F32": torch.float32, "F16": torch.float16, "BF16": torch.bfloat16}


def round_to_dtype(weights, dtype):
    return {k: v.to(TORCH_DTYPES[dtype]).to(torch.float64) for k, v in weights.items()}


def write_safetensors(path, weights, dtype):
    header, chunks, offset = {}, [], 0
    for name in sorted(weights):
        t = weights[name].to(TORCH_DTYPES[dtype]).contiguous()
        raw = (t.view(torch.int16) if dtype == "BF16" else t).numpy().tobytes()
        header[name] = {"dtype": dtype, "shape": list(t.shape),
                        "data_offsets": [offset, offset + len(raw)]}
        chunks.append(raw)
        offset += len(raw)
    header["__metadata__"] = {"format": "pt"}
    text = json.dumps(header, separators=(",", ":")).encode()
    text += b" " * ((8 - len(text) % 8) % 8)
    with open(path, "wb") as f:
        f.write(len(text).to_bytes(8, "little"))
        f.write(text)
        for chunk in chunks:
            f.write(chunk)


def write_configs(folder, shape, ids):
    d = shape["width"]
    config = {
        "_name_or_path": "generated", "architectures": ["WhisperForConditionalGeneration"],
        "model_type": "whisper", "activation_function": "gelu", "d_model": d,
        "encoder_layers": shape["encoder_layers"], "decoder_layers": shape["decoder_layers"],
        "encoder_attention_heads": shape["heads"], "decoder_attention_heads": shape["heads"],
        "encoder_ffn_dim": shape["ffn"], "decoder_ffn_dim": shape["ffn"],
        "num_mel_bins": shape["mels"], "max_source_positions": 1500,
        "max_target_positions": shape["text_positions"], "vocab_size": shape["vocab"],
        "scale_embedding": False, "tie_word_embeddings": True, "torch_dtype": "float32",
        "bos_token_id": ids["<|endoftext|>"], "eos_token_id": ids["<|endoftext|>"],
        "pad_token_id": ids["<|endoftext|>"],
        "decoder_start_token_id": ids["<|startoftranscript|>"],
    }
    generation = {
        "decoder_start_token_id": ids["<|startoftranscript|>"],
        "eos_token_id": ids["<|endoftext|>"],
        "no_timestamps_token_id": ids["<|notimestamps|>"],
        "begin_suppress_tokens": [220, ids["<|endoftext|>"]],
        "suppress_tokens": [1, 2, 7, 8, 9, 10],
        "is_multilingual": shape["vocab"] != 51864,
        "max_length": shape["text_positions"],
        "task_to_id": {"transcribe": ids["<|transcribe|>"], "translate": ids["<|translate|>"]},
    }
    preprocessor = {"feature_extractor_type": "WhisperFeatureExtractor",
                    "feature_size": shape["mels"], "sampling_rate": SAMPLE_RATE,
                    "hop_length": HOP, "n_fft": N_FFT, "chunk_length": 30,
                    "n_samples": WINDOW_SAMPLES, "nb_max_frames": WINDOW_FRAMES,
                    "padding_value": 0.0, "return_attention_mask": False}
    for name, content in [("config.json", config), ("generation_config.json", generation),
                          ("preprocessor_config.json", preprocessor)]:
        with open(os.path.join(folder, name), "w") as f:
            json.dump(content, f, indent=2)


# ----------------------------------------------------------------------------- reference

def slaney_mel_filters(n_mels):
    """librosa.filters.mel(sr=16000, n_fft=400, n_mels=n_mels), norm="slaney", htk=False."""
    f_sp, min_log_hz, logstep = 200.0 / 3, 1000.0, np.log(6.4) / 27.0
    min_log_mel = min_log_hz / f_sp

    def hz_to_mel(f):
        return f / f_sp if f < min_log_hz else min_log_mel + np.log(f / min_log_hz) / logstep

    mels = np.linspace(hz_to_mel(0.0), hz_to_mel(SAMPLE_RATE / 2), n_mels + 2)
    mel_f = np.where(mels >= min_log_mel, min_log_hz * np.exp(logstep * (mels - min_log_mel)),
                     f_sp * mels)
    fftfreqs = np.fft.rfftfreq(N_FFT, 1.0 / SAMPLE_RATE)
    fdiff = np.diff(mel_f)
    ramps = np.subtract.outer(mel_f, fftfreqs)
    weights = np.zeros((n_mels, len(fftfreqs)))
    for i in range(n_mels):
        lower = -ramps[i] / fdiff[i]
        upper = ramps[i + 2] / fdiff[i + 1]
        weights[i] = np.maximum(0, np.minimum(lower, upper))
    weights *= (2.0 / (mel_f[2:n_mels + 2] - mel_f[:n_mels]))[:, None]
    return torch.from_numpy(weights)


def log_mel(audio, n_mels):
    """Whisper's log_mel_spectrogram, in float64."""
    audio = torch.as_tensor(audio, dtype=torch.float64)
    window = torch.hann_window(N_FFT, dtype=torch.float64)
    stft = torch.stft(audio, N_FFT, HOP, window=window, return_complex=True)
    magnitudes = stft[..., :-1].abs() ** 2
    mel_spec = slaney_mel_filters(n_mels) @ magnitudes
    log_spec = torch.clamp(mel_spec, min=1e-10).log10()
    log_spec = torch.maximum(log_spec, log_spec.max() - 8.0)
    return (log_spec + 4.0) / 4.0


def pad_or_trim(audio):
    out = np.zeros(WINDOW_SAMPLES, dtype=np.float32)
    out[:min(len(audio), WINDOW_SAMPLES)] = audio[:WINDOW_SAMPLES]
    return out


def layer_norm(x, w, p):
    return F.layer_norm(x, (x.shape[-1],), w[p + ".weight"], w[p + ".bias"], 1e-5)


def linear(x, w, p, bias=True):
    return F.linear(x, w[p + ".weight"], w[p + ".bias"] if bias else None)


def attention(x, w, p, heads, source=None, causal=False):
    source = x if source is None else source
    q, k, v = linear(x, w, p + ".q_proj"), linear(source, w, p + ".k_proj", False), \
        linear(source, w, p + ".v_proj")
    n, d = q.shape
    hd = d // heads
    scale = hd ** -0.25
    mask = torch.full((n, n), float("-inf"), dtype=q.dtype).triu(1) if causal else None
    heads_out = []
    for h in range(heads):  # one head at a time keeps the score matrices small
        columns = slice(h * hd, (h + 1) * hd)
        scores = (q[:, columns] * scale) @ (k[:, columns] * scale).T
        if mask is not None:
            scores = scores + mask
        heads_out.append(scores.softmax(-1) @ v[:, columns])
    return linear(torch.cat(heads_out, dim=1), w, p + ".out_proj")


def mlp(x, w, p):
    return linear(F.gelu(linear(x, w, p + ".fc1")), w, p + ".fc2")


def encoder_forward(mel, w, shape):
    x = F.gelu(F.conv1d(mel[None], w["model.encoder.conv1.weight"],
                        w["model.encoder.conv1.bias"], padding=1))
    x = F.gelu(F.conv1d(x, w["model.encoder.conv2.weight"], w["model.encoder.conv2.bias"],
                        stride=2, padding=1))
    x = x[0].T + w["model.encoder.embed_positions.weight"]
    for i in range(shape["encoder_layers"]):
        p = f"model.encoder.layers.{i}"
        x = x + attention(layer_norm(x, w, p + ".self_attn_layer_norm"), w, p + ".self_attn",
                          shape["heads"])
        x = x + mlp(layer_norm(x, w, p + ".final_layer_norm"), w, p)
    return layer_norm(x, w, "model.encoder.layer_norm")


def decoder_forward(tokens, audio_features, w, shape, last_only=False):
    """Logits for every position of `tokens` (or only the last), without a cache."""
    tokens = torch.as_tensor(tokens)
    x = w["model.decoder.embed_tokens.weight"][tokens] + \
        w["model.decoder.embed_positions.weight"][:len(tokens)]
    for i in range(shape["decoder_layers"]):
        p = f"model.decoder.layers.{i}"
        x = x + attention(layer_norm(x, w, p + ".self_attn_layer_norm"), w, p + ".self_attn",
                          shape["heads"], causal=True)
        x = x + attention(layer_norm(x, w, p + ".encoder_attn_layer_norm"), w,
                          p + ".encoder_attn", shape["heads"], source=audio_features)
        x = x + mlp(layer_norm(x, w, p + ".final_layer_norm"), w, p)
    x = layer_norm(x[-1:] if last_only else x, w, "model.decoder.layer_norm")
    return x @ w["model.decoder.embed_tokens.weight"].T


def greedy_tokens(prompt, audio_features, w, shape, eot):
    tokens = list(prompt)
    for _ in range(GENERATED_STEPS):
        logits = decoder_forward(tokens, audio_features, w, shape, last_only=True)[-1]
        tokens.append(int(logits[:eot].argmax()))
    return tokens


def make_audio(kind, seed):
    rng = np.random.default_rng(seed)
    if kind == "a":  # 12.3 s: a rising chirp with a little noise
        t = np.arange(int(12.3 * SAMPLE_RATE)) / SAMPLE_RATE
        signal = 0.4 * np.sin(2 * np.pi * (200 * t + 40 * t * t)) + 0.02 * rng.standard_normal(len(t))
    elif kind == "b":  # 31 s (cut to 30): bursts of two tones
        t = np.arange(31 * SAMPLE_RATE) / SAMPLE_RATE
        envelope = (np.sin(2 * np.pi * 0.7 * t) > 0.3).astype(np.float64)
        signal = envelope * (0.3 * np.sin(2 * np.pi * 1500 * t) + 0.2 * np.sin(2 * np.pi * 330 * t))
        signal += 0.005 * rng.standard_normal(len(t))
    else:  # an odd length, shorter than one analysis hop multiple
        signal = 0.5 * rng.standard_normal(12345)
    return signal.astype(np.float32)


def save_f32(folder, name, array):
    np.ascontiguousarray(np.asarray(array, dtype=np.float32)).tofile(os.path.join(folder, name))


def write_fixture(root, shape):
    folder = os.path.join(root, shape["name"])
    model = os.path.join(folder, "model")
    os.makedirs(model, exist_ok=True)
    token_bytes, ids, timestamp_begin = write_tokenizer(model, shape["vocab"],
                                                        shape["list_timestamps"])
    write_configs(model, shape, ids)
    eot = ids["<|endoftext|>"]
    prompt = [ids["<|startoftranscript|>"]]
    if shape["vocab"] != 51864:
        prompt += [ids["<|en|>"], ids["<|transcribe|>"]]
    prompt += [ids["<|notimestamps|>"]]

    audio = {k: make_audio(k, 7) for k in ("a", "b", "clip")}
    mels = {k: log_mel(pad_or_trim(audio[k]), shape["mels"]) for k in ("a", "b")}
    # Keep only a seed whose text depends on the audio.
    for seed in range(100, 200):
        w = round_to_dtype(make_weights(shape, seed), shape["dtype"])
        features = {k: encoder_forward(mels[k].float().double(), w, shape) for k in ("a", "b")}
        sequences = {k: greedy_tokens(prompt, features[k], w, shape, eot) for k in ("a", "b")}
        if sequences["a"] != sequences["b"] and len(set(sequences["a"][len(prompt):])) > 2:
            break
    else:
        raise SystemExit("no seed gives audio-dependent text for " + shape["name"])
    # The rounded weights convert back to the stored dtype exactly.
    write_safetensors(os.path.join(model, "model.safetensors"), w, shape["dtype"])

    for k in ("a", "b", "clip"):
        save_f32(folder, f"audio-{k}.f32" if k != "clip" else "clip.f32", audio[k])
    save_f32(folder, "mel-a.f32", mels["a"])
    save_f32(folder, "mel-b.f32", mels["b"])
    save_f32(folder, "mel-clip.f32", log_mel(audio["clip"], shape["mels"]))
    save_f32(folder, "encoder-a.f32", features["a"])
    for k in ("a", "b"):
        save_f32(folder, f"logits-{k}.f32", decoder_forward(sequences[k], features[k], w, shape))
    reference = {
        "seed": seed, "melBinCount": shape["mels"], "width": shape["width"],
        "vocabularySize": shape["vocab"], "dtype": shape["dtype"],
        "clipFrameCount": len(audio["clip"]) // HOP,
        "promptLength": len(prompt), "tokensA": sequences["a"], "tokensB": sequences["b"],
        "specialTokens": ids, "timestampBegin": timestamp_begin,
        "decodeCases": decode_cases(token_bytes, ids, timestamp_begin),
    }
    with open(os.path.join(folder, "reference.json"), "w", encoding="utf-8") as f:
        json.dump(reference, f, ensure_ascii=False, indent=1)


def write_bench_model(folder, shape):
    """A random checkpoint of a published shape, for bench/ (no reference outputs)."""
    os.makedirs(folder, exist_ok=True)
    _, ids, _ = write_tokenizer(folder, shape["vocab"], shape["list_timestamps"])
    write_configs(folder, shape, ids)
    write_safetensors(os.path.join(folder, "model.safetensors"), make_weights(shape, 1, torch.float32),
                      shape["dtype"])


def main(argv):
    torch.set_num_threads(1)
    if argv[1] == "--bench-model":
        shape = dict(BENCH_SHAPES[argv[4]])
        if len(argv) > 6 and argv[5] == "--dtype":
            shape["dtype"] = argv[6]
        write_bench_model(argv[2], shape)
        return
    only = argv[3] if len(argv) > 3 and argv[2] == "--only" else None
    for shape in FIXTURES:
        if only is None or shape["name"] == only:
            write_fixture(argv[1], shape)


if __name__ == "__main__":
    main(sys.argv)
