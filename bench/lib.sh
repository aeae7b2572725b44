# Shared pieces of the benchmarks; sourced, not run.

# median VALUE...: the middle value (the mean of the two middle ones for an
# even count).
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

# make_version_trees DIR ARCHIVES NOISE_BYTES TEXT_BYTES SMALL_FILES
# Version 1000 is a base tree; each later version (1001 .. 1000+ARCHIVES)
# hard-links the one before and adds a data folder with NOISE_BYTES of
# incompressible data, TEXT_BYTES of compressible map text and SMALL_FILES
# small files of 20,000 bytes, and changes readme.txt.
make_version_trees() {
    local dir=$1 archives=$2 noise=$3 text=$4 small=$5 i j v d
    mkdir -p "$dir/1000"
    echo base >"$dir/1000/readme.txt"
    for i in $(seq 1 "$archives"); do
        v=$((1000 + i))
        cp -al "$dir/$((v - 1))" "$dir/$v"
        d=$dir/$v/data/pack$i
        mkdir -p "$d"
        head -c "$noise" /dev/urandom >"$d/noise.bin"
        yes "map tile $i row data 0123456789 abcdefghijklmnopqrstuvwxyz" | head -c "$text" >"$d/tiles.bin" || true
        for j in $(seq 1 "$small"); do head -c 20000 /dev/urandom >"$d/small$j.dat"; done
        rm -f "$dir/$v/readme.txt"
        echo "version $v" >"$dir/$v/readme.txt"
    done
}
