#!/bin/bash
# Only platform/ touches the host: every symbol that an object outside it
# leaves undefined is one of ours (defined by the installer's own objects)
# or one of the short list below, the C and C++ runtime that Vyr's own C
# library has too. Any other (open, fork, socket, ...) is named with its
# object, and so is the host call table, the platform's own way to it.
#   host_symbols.sh BUILD_DIR
set -uo pipefail
build=$1
objects() { find "$build/CMakeFiles/$1.dir" -name '*.o' "${@:2}"; }
mapfile -t outside < <(objects kelvane_core -not -path '*/platform/*'; objects kelvane-install)
mapfile -t ours < <(objects kelvane_platform; objects kelvane_core -not -path '*/platform/*';
                    objects kelvane-install)
[ "${#outside[@]}" -ge 10 ] || { echo "only ${#outside[@]} objects outside platform/" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
nm --defined-only --format=just-symbols "${ours[@]}" 2>/dev/null | sort -u >"$work/defined"
allowed='^(mem[a-z]*|str[a-z]*|(v?(s|sn|f)?printf)|(__isoc99_)?sscanf|puts|putc|putchar|fputc|fputs'
allowed+='|fgets|fread|fwrite|fclose|feof|ferror|fflush|setvbuf|stdin|stdout|stderr|(is|to)[a-z]+'
allowed+='|malloc|calloc|realloc|free|abort|exit|atexit|qsort|bsearch|abs|labs|ato[il]|strto[a-z]+'
allowed+='|getenv|time|__errno_location|getopt_long|optarg|opterr|optind|optopt'
allowed+='|__cxa_[a-z_]+|__gxx_personality_v0|_Unwind_Resume|__dso_handle|__stack_chk_fail'
allowed+='|__(asan|ubsan|sanitizer|sancov|lsan)_[A-Za-z0-9_]+|_GLOBAL_OFFSET_TABLE_'
# The fortified forms of the above, and libgit2's diff of two buffers in
# memory (none of its calls that open a repository).
allowed+='|__(v?(s|sn|f)?printf|str[a-z]*|mem[a-z]*|fgets|fread)_chk'
allowed+='|git_diff_buffers|git_diff_options_init|git_libgit2_init|git_libgit2_shutdown)$'
fail=0
for o in "${outside[@]}"; do
    while read -r sym; do
        # The host call table is the platform's own way to the host.
        [[ $sym != aSyscall ]] && grep -qxF -- "$sym" "$work/defined" && continue
        [[ $sym =~ $allowed ]] && continue
        # The C++ library: std:: and the operators new and delete.
        if [[ $sym == _Z* ]]; then
            name=$(echo "$sym" | c++filt)
            [[ $name == std::* || $name == operator\ new* || $name == operator\ delete* ||
               $name == "typeinfo for std::"* || $name == "vtable for std::"* ||
               $name == __cxxabiv1::* || $name == "vtable for __cxxabiv1::"* ]] && continue
            sym="$sym ($name)"
        fi
        echo "${o#"$build"/CMakeFiles/}: $sym" >&2
        fail=1
    done < <(nm -u --format=just-symbols "$o")
done
exit $fail
