#!/usr/bin/env bash
# Renders the interface sounds of the image store's "audio" folder:
#   make_sounds.sh OUTPUT_FOLDER
# SOX and LAME name the programs to run (default: from PATH).
# Each sound is a few shaped tones from sox, normalised and encoded as MP3 by
# lame. sox runs in repeatable mode without dither, so every build gives the
# same bytes.
set -euo pipefail
out=$1
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sox=${SOX:-sox}
lame=${LAME:-lame}

sox_n() { "$sox" -R -D -n -r 44100 -c 1 -b 16 "$@"; }

# render NAME PEAK_DB REVERB -- synth chains...
render() {
  local name=$1 peak=$2 reverb=$3
  shift 4
  sox_n "$work/$name.raw.wav" "$@"
  "$sox" -R -D "$work/$name.raw.wav" "$work/$name.wav" reverb "$reverb" 50 60 gain -n "$peak"
  "$lame" --quiet --noreplaygain -m m -b 96 "$work/$name.wav" "$out/$name.mp3.partial"
  mv "$out/$name.mp3.partial" "$out/$name.mp3"
}

# A soft bell-like note: a sine and its octave, quick attack, long decay.
note() {  # LENGTH FREQ
  awk -v len="$1" -v f="$2" \
    'BEGIN { printf "synth %s sine %s synth sine mix %.2f", len, f, 2 * f
             printf " fade q 0.006 %s %.3f", len, 0.8 * len }'
}

render question -5 20 -- $(note 0.15 659.25) : $(note 0.34 880)
render warning -5 15 -- $(note 0.13 587.33) pad 0 0.05 : $(note 0.26 587.33)
render error -5 15 -- $(note 0.15 392) pad 0 0.03 : $(note 0.36 261.63)
render notification -6 30 -- synth 0.10 pluck 1046.5 : synth 0.7 pluck 1567.98
render intro -6 40 -- synth 0.12 pluck 523.25 : synth 0.12 pluck 659.25 : \
  synth 0.12 pluck 783.99 : synth 0.9 pluck 1046.5
render outgoing -9 10 -- synth 1.0 sine 440 synth sine mix 480 fade q 0.03 1.0 0.06 pad 0 1.4
render incoming -6 20 -- synth 0.14 pluck 659.25 : synth 0.14 pluck 783.99 : \
  synth 0.14 pluck 659.25 : synth 0.5 pluck 1046.5 pad 0 1.0
