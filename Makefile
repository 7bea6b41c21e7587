# SPDX-License-Identifier: MIT
# Thin wrapper around CMake. `make run` converts the sample chart,
# `make test` runs the whole test suite; these two and `make deps` install
# what is missing first, every other target only checks and says what to
# install (scripts/install-deps).

BUILD ?= build
PARVEL = $(BUILD)/parvel
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# `make test` also runs the suite in a build with address and
# undefined-behaviour sanitizers.
SANITIZE_BUILD ?= $(BUILD)-sanitize
# `make fuzz FUZZ_SECONDS=1800 FUZZ_JOBS=8` fuzzes longer, in parallel.
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1
# `make bench` times $(BENCH_BUILD), built with the project's flex table
# option, against one build per option in BENCH_TABLES (see bench/README.md).
BENCH_BUILD ?= $(BUILD)-bench
BENCH_TABLES ?= -Cem -Cf -CF
BENCH_ARGS ?=
# Results and chart in the build folder; the tables also in the committed
# $(BENCH_RESULTS) (empty: none), which the README links.
BENCH_CHART ?= $(BENCH_BUILD)/results.png
BENCH_RESULTS ?= bench/results.md
# The typesetting benchmark's section of $(BENCH_LATEX) (empty: the build
# folder's copy only); BENCH_LATEX_ARGS="--rounds 9" and others:
# `python3 bench/latex_bench.py --help`.
BENCH_LATEX ?= bench/latex-cache.md
BENCH_LATEX_ARGS ?=
# The chart reader's table (parvel-tex -d): $(BENCH_BUILD)/reader.md and
# the committed $(BENCH_READER) (empty: none).
BENCH_READER ?= bench/reader.md

.PHONY: all run test check help build deps test-deps clean fuzz fuzz-merge bench pdf png doc \
	install uninstall deb ctan

all: build

# `make deps` installs what the build needs, `make deps FOR=fuzz` what
# another target needs (test, fuzz, bench, pdf, png, doc, deb, ctan).
FOR ?= build
deps:
	@sh scripts/install-deps $(FOR) >&2

test-deps:
	@sh scripts/install-deps test >&2

# Build chatter goes to standard error, so that `make run > chart.tex`
# holds only the converted chart.
define build-parvel
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >&2
	@cmake --build $(BUILD) -j $(JOBS) >&2
endef
# Checks only: a packager's build installs nothing.
need-%:
	@sh scripts/install-deps --check $* >&2

build: need-build
	$(build-parvel)

run:
	@sh scripts/install-deps build >&2
	$(build-parvel)
	@$(PARVEL) < examples/chart.msc

test:
	@sh scripts/install-deps test >&2
	$(build-parvel)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARVEL_SANITIZE=ON >&2
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS) >&2
	cd $(SANITIZE_BUILD) && ctest --output-on-failure -j $(JOBS)

# The edit-compile-test loop: the main build's tests but those labelled
# slow, and no sanitizer build. It installs nothing: a test whose tool is
# missing says so and is skipped.
check: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE slow

# Targets, variables and options: the README's "Building" section.
help:
	@sed -n '/^## Building/,/^## /{/^## [^B]/!p;}' README.md

# libFuzzer with clang, in its own build; fuzz-merge folds what it found
# into fuzz/corpus, minimised.
fuzz: need-fuzz
	FUZZ_BUILD=$(BUILD)-fuzz sh fuzz/run.sh $(FUZZ_SECONDS) $(FUZZ_JOBS)

fuzz-merge: need-fuzz
	FUZZ_BUILD=$(BUILD)-fuzz sh fuzz/run.sh merge

# The tables go to standard output, $(BENCH_BUILD)/results.md and
# $(BENCH_RESULTS), the chart to $(BENCH_CHART); the builds: bench/build.sh.
bench: need-bench
	@sh bench/build.sh $(BENCH_BUILD) $(JOBS) $(BENCH_TABLES)
	python3 bench/run.py --build $(BENCH_BUILD) $(if $(BENCH_CHART),--chart $(BENCH_CHART)) \
	    --results $(BENCH_BUILD)/results.md $(if $(BENCH_RESULTS),--results $(BENCH_RESULTS)) \
	    $(foreach t,$(BENCH_TABLES),--variant=$(t)=$(BENCH_BUILD)$(t)) $(BENCH_ARGS)
	$(BENCH_BUILD)/reader_bench --results $(BENCH_BUILD)/reader.md \
	    $(if $(BENCH_READER),--results $(BENCH_READER))
	@if command -v pdflatex >/dev/null 2>&1; then \
	    python3 bench/latex_bench.py --build $(BENCH_BUILD) --results $(BENCH_BUILD)/latex-bench.md \
	        $(if $(BENCH_LATEX),--results $(BENCH_LATEX)) $(BENCH_LATEX_ARGS) && \
	    sh bench/cache_bench.sh $(BENCH_BUILD)/parvel 5 $(BENCH_BUILD)/latex-cache.md $(BENCH_LATEX) && \
	    sh bench/scale_bench.sh $(BENCH_BUILD)/parvel 3 $(BENCH_BUILD)/latex-cache.md $(BENCH_LATEX); \
	else echo "bench: no pdflatex, no timing of typesetting (make deps FOR=pdf)" >&2; fi

# The sample chart typeset with the package, as the build stamps it with
# the version, into examples/sample.pdf;
# `make png` renders it for the README (examples/sample.png).
PDF_DIR = $(abspath $(BUILD))/pdf
pdf: need-pdf build
	@mkdir -p $(PDF_DIR)
	$(PARVEL) < examples/chart.msc > $(PDF_DIR)/chart.tex
	$(PARVEL) -n < examples/chart.msc > $(PDF_DIR)/chart-n.tex
	cd $(PDF_DIR) && TEXINPUTS=$(abspath $(BUILD))/latex: pdflatex -halt-on-error \
	    -interaction=batchmode $(CURDIR)/examples/sample.tex || { tail -20 sample.log; exit 1; }
	cp $(PDF_DIR)/sample.pdf examples/sample.pdf

png: need-png pdf
	pdftoppm -png -r 90 -singlefile examples/sample.pdf examples/sample

# The package's manual, doc/parvel-doc.pdf, built by latexmk in $(BUILD)/doc.
doc: need-doc build
	PARVEL_STY_DIR=$(abspath $(BUILD))/latex sh doc/build.sh $(PARVEL) $(BUILD)/doc
	cp $(BUILD)/doc/parvel-doc.pdf doc/parvel-doc.pdf

# The programs, their man pages, the LaTeX package and the rest under PREFIX, staged
# under DESTDIR if set; `make uninstall` removes what the last install of
# $(BUILD) laid down, as listed in its install_manifest.txt, and the
# folders it created, under the same DESTDIR only.
PREFIX ?= /usr/local
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix $(PREFIX)

uninstall:
	@DESTDIR="$(DESTDIR)" sh scripts/uninstall $(BUILD)/install_manifest.txt

# The Debian package, in its own build with the flags Debian builds with
# (DEB_BUILD_OPTIONS noopt and nostrip, and the user's CPPFLAGS, CXXFLAGS
# and LDFLAGS, honoured): $(DEB_BUILD)/parvel_VERSION-1_ARCH.deb (lintian
# it: no errors). The recipe: packaging/deb.sh.
DEB_BUILD ?= $(BUILD)-deb
# The manual, put into the packages where it has been built.
DOC_PDF ?= $(CURDIR)/doc/parvel-doc.pdf
deb: need-deb
	@sh packaging/deb.sh $(DEB_BUILD) "$(DOC_PDF)" $(JOBS)

# The bundle for CTAN: $(BUILD)/parvel-VERSION.zip, with the manual built
# afresh (as make doc builds it) and the program's sources.
ctan: need-ctan build
	@cmake --build $(BUILD) --target ctan >&2
	@ls $(BUILD)/parvel-*.zip

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(BUILD)-fuzz $(DEB_BUILD) $(BENCH_BUILD) $(addprefix $(BENCH_BUILD),$(BENCH_TABLES))
