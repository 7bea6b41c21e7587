# SPDX-License-Identifier: MIT
# Sourced by the shell tests: need_tools TOOL... ends the test with status
# 77, naming every TOOL that is not on the PATH; skip_or_fail.sh then
# reports it skipped, or failed under CI=true.
need_tools() {
    need_tools_missing=""
    for need_tools_tool in "$@"; do
        command -v "$need_tools_tool" >/dev/null 2>&1 ||
            need_tools_missing="$need_tools_missing $need_tools_tool"
    done
    if [ -n "$need_tools_missing" ]; then
        echo "SKIPPED: missing$need_tools_missing (make test-deps installs what is missing)"
        exit 77
    fi
}
