# The chart of `make bench`: every getter's time as a multiple of its floor
# (yyjson's parse of the same answer; for playlists and storages that parse
# plus the parse of every row value), worst source placement, median of the
# rounds with the smallest and the largest as the bar's whiskers, beside the
# peers' reading of the same file answer against the same parse.
#
#   gnuplot -e "data='ratios.dat'; out='ratios.png'" bench/ratios.gp
# Each line of the data: "bar name" median low high group (1: the library, 2: a peer).
set terminal png size 900,480 noenhanced
set output out
# The number of bars, counted before any range can leave one out.
stats data using 2 nooutput
set title "time / yyjson parse of the same answer (median of the rounds, whiskers: their spread)"
set style fill solid 0.6 border -1
# The axis stops at `top`: a taller bar (nlohmann's) is cut there; every
# bar's value is written at its foot.
top = 3.0
set yrange [0:top]
cut(y) = y < top - 0.05 ? y : top - 0.05
set xrange [-0.6:STATS_records - 0.4]
set grid ytics
set xtics rotate by 30 right scale 0 nomirror
set bmargin 7
set key off
set ylabel "x parse"
set linetype 1 linecolor rgb "#4472c4"
set linetype 2 linecolor rgb "#ed7d31"
plot data using 0:(cut($2)):(cut($3)):(cut($4)):(0.7):5:xtic(1) with boxerrorbars \
       linecolor variable, \
     data using 0:(0.15):(sprintf("%.2fx", $2)) with labels font ",9", \
     1 with lines dashtype 2 linecolor rgb "#808080"
