#!/usr/bin/env bash
# Installs the Debian packages the build needs that this machine lacks,
# builds the project, runs the short search on an example (hardness by
# default: a committee fitted to measured alloys; or the synthetic hea and
# steel) in a fresh folder run/<example>/ and prints the target, the leading
# score of every generation and the best compositions in real units, and for
# a fitted committee the measured alloys nearest to them. The search is pelmora's short run
# for a fixed seed (pelmora-run --short --seed gives exactly what pelmora
# gives when started in that clock second), so every reader sees the same.
#   usage: bash examples/run-example.sh [hardness|hea|steel]
#   PELMORA_BUILD_DIR     build folder (default build)
#   PELMORA_EXAMPLE_SEED  the seed (default 1000); another one shows how the
#                         search varies
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${PELMORA_BUILD_DIR:-$repo/build}"
name="${1:-hardness}"
example="$repo/examples/$name"
run="$repo/run/$name"

fail() {
  echo "run-example: $*" >&2
  exit 1
}

[[ "$name" =~ ^[a-z]+$ && -f "$example/values" ]] || fail "no example '$name' (try hardness, hea or steel)"

# The Debian packages the build needs, from the list scripts/test.sh installs.
bash "$repo/scripts/ensure-packages.sh" build || fail "could not install the packages the build needs (.ci/packages.txt)"

build_project() {
  local configure=()
  [[ -f "$build/CMakeCache.txt" ]] || configure=(-DCMAKE_BUILD_TYPE=Release -DPELMORA_TESTS=OFF)
  mkdir -p "$repo/run"
  echo "Building in $build (log: run/build.log) ..."
  if ! { cmake -S "$repo" -B "$build" "${configure[@]}" && cmake --build "$build" -j "$(nproc)"; } >"$repo/run/build.log" 2>&1; then
    tail -n 30 "$repo/run/build.log" >&2
    fail "the build failed; see run/build.log"
  fi
}

# run/<example>/work holds the run's files; the result file goes to
# run/<example>/gacode/unnormalise beside it.
prepare_run_folder() {
  rm -rf -- "$run"
  mkdir -p "$run/work" "$run/gacode/unnormalise"
  cp "$example/values" "$example/nn-input" "$example/spec1.t1" "$example"/_w*f "$example"/_w*f.lu "$run/work/"
}

# The project's predictor is on the search path for this run only.
run_search() {
  local seed="${PELMORA_EXAMPLE_SEED:-1000}"
  [[ "$seed" =~ ^[0-9]+$ ]] || fail "PELMORA_EXAMPLE_SEED must be a whole number"
  echo "Running the short search, seed $seed, in run/$name/work ..."
  (cd "$run/work" && PATH="$build/predictor:$PATH" \
    "$build/bin/pelmora-run" --short --seed "$seed" --no-progress >pelmora.log 2>pelmora-run.err) ||
    fail "the search failed; see run/$name/work/pelmora.log and pelmora-run.err"
}

# From the console log: the target lines, then one line for the initial
# populations and for every generation, with the leading score of each
# population, the committee's prediction for each leader, and how far the
# predictions of all chromosomes of that generation lie from the target on
# average.
summarise_log() {
  awk '
    BEGIN { evaluations = 0 }
    /^Target is |^Wanted accuracy is |^Target Score is: / { print }
    /^Target is / { target = $3 }
    /^generationi is here: / { generations = $4 }
    /^Answer is / { answer[evaluations] = $3 }
    /^score_value is: / { score[evaluations++] = $3 + 0 }
    /Score of [0-9]+ is / { populations = gsub(/Score of [0-9]+ is /, "&") }
    # Evaluations come in passes of 20 per population; the initial pass and
    # the second pass of every generation hold the chromosomes it ends with.
    function leader(pass, population,   first, k, best) {
      first = (pass * populations + population) * 20
      best = first
      for (k = first + 1; k < first + 20; k++) if (score[k] > score[best]) best = k
      return best
    }
    function mean_distance(pass,   first, k, sum, d) {
      first = pass * populations * 20
      for (k = first; k < first + populations * 20; k++) { d = answer[k] - target; sum += d < 0 ? -d : d }
      return sum / (populations * 20)
    }
    END {
      printf "\nEvery generation'"'"'s leading score per population (score = 1 / the committee'"'"'s\n"
      printf "combined error; the run stops once one beats the target score), the leaders'"'"'\n"
      printf "predictions, and how far the predictions of all its chromosomes lie from the\n"
      printf "target on average; the whole console is in %s:\n", log_name
      printf "%-11s %-18s %-21s %s\n", "generation", "leading scores", "leaders'"'"' predictions", "mean |prediction - target|"
      for (g = 0; g <= generations; g++) {
        scores = ""
        predictions = ""
        for (p = 0; p < populations; p++) {
          k = leader(2 * g, p)
          scores = scores sprintf("%f ", score[k])
          predictions = predictions sprintf("%.1f ", answer[k])
        }
        printf "%-11s %-18s %-21s %.1f\n", (g == 0 ? "initial" : g), scores, predictions, mean_distance(2 * g)
      }
    }
  ' log_name="run/$name/work/pelmora.log" "$run/work/pelmora.log"
}

build_project
prepare_run_folder
run_search
summarise_log
echo
echo "The best compositions in real units, best first, one column per distinct"
echo "chromosome ('slots': how many leading slots hold it; pelmora-unnormalise"
echo "--help explains every line), from run/$name/gacode/unnormalise/nn-output_b:"
"$build/bin/pelmora-unnormalise" --values "$run/work/values" "$run/gacode/unnormalise/nn-output_b"
# A fitted committee's folder holds the measured alloys it learnt from.
if [[ -f "$example/training.csv" ]]; then
  echo
  echo "The measured alloys nearest to each (rows of examples/$name/training.csv, by"
  echo "the distance between their shares in at.%):"
  "$build/bin/pelmora-unnormalise" --values "$run/work/values" --csv "$run/gacode/unnormalise/nn-output_b" \
    >"$run/work/proposals.csv"
  bash "$example/nearest.sh" "$run/work/proposals.csv" "$example/training.csv"
fi
