# One table row for each counter that bench/kit/figures.h made, and one for each benchmark that failed.
.benchmarks[]
| if .error_occurred then [$library, .name, "-", .error_message, "MISSED"]
  else
    to_entries[]
    | .value as $figure
    | .key
    | capture("^(?<what>.*) \\[(?<relation>at most|at least) (?<budget>[^ ]+)\\]$")
    | (.budget | tonumber) as $budget
    | (if .relation == "at most" then $figure <= $budget else $figure >= $budget end) as $kept
    | [$library, .what, ($figure * 1000 | round / 1000), "\(.relation) \(.budget)", if $kept then "ok" else "MISSED" end]
  end
| @tsv
