# Sourced by the window's measurements: process_tree PID prints PID and every process below it
# (the program's web-view processes, a keep-awake child), at this moment.
process_tree() {
  ps -e -o pid=,ppid= | awk -v root="$1" '
    { kids[$2] = kids[$2] " " $1 }
    END { list = root; n = split(root, todo, " ")
          for (i = 1; i <= n; i++) { m = split(kids[todo[i]], k, " "); for (j = 1; j <= m; j++) { list = list " " k[j]; todo[++n] = k[j] } }
          print list }'
}
