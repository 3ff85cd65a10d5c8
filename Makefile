# Short commands over CMake. `make demo` runs the tour on the bundled corpus;
# `make test` installs what is missing, builds and runs the tests of the default
# build (curl-test and java-test run the suites of their own builds).
BUILD     ?= build
ASAN      ?= build-asan
GENERATOR ?= Ninja
CMAKE_ARGS ?=

CURL_BUILD ?= build-curl
CURL_PACKAGES ?= libcurl4-openssl-dev libssl-dev nginx-light python3 openssl zstd

.PHONY: all deps configure build demo test asan abi abi-baseline install-check bench clean curl-test \
        backend fuzz memcheck tsan java-test

all: build

deps:
	scripts/deps.sh $(BUILD)

configure: deps
	cmake -S . -B $(BUILD) -G $(GENERATOR) $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD)

# The demo builds in a tree of its own only the library, the transport library and the
# program: no tests and no benchmarks, so neither GoogleTest nor Google Benchmark is needed.
DEMO_BUILD ?= build-demo
demo:
	KINOFILES_DEPS_PROFILE=demo scripts/deps.sh $(DEMO_BUILD)
	cmake -S . -B $(DEMO_BUILD) -G $(GENERATOR) -DKINOFILES_BUILD_TESTS=OFF \
	  -DKINOFILES_BUILD_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(DEMO_BUILD)
	@if [ -x $(DEMO_BUILD)/tools/kinofiles ]; then scripts/demo.sh $(DEMO_BUILD)/tools/kinofiles; \
	else python3 -c "import ctypes; l = ctypes.CDLL('$(DEMO_BUILD)/libkinofiles.so'); \
	  l.kinofiles_version.restype = ctypes.c_char_p; print('kinofiles', l.kinofiles_version().decode())"; fi

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j4

# The same suites under AddressSanitizer and UndefinedBehaviorSanitizer.
asan:
	scripts/deps.sh $(ASAN)
	cmake -S . -B $(ASAN) -G $(GENERATOR) -DKINOFILES_SANITIZE=ON $(CMAKE_ARGS)
	cmake --build $(ASAN)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN) --output-on-failure -j4

# Export lists, symbol versions and run-time dependencies of libkinofiles.so and
# libquorvel-http-transport.so, then their ABI against the baselines under abi/ (abidiff).
abi: build
	KINOFILES_EXTRA_PACKAGES=abigail-tools scripts/deps.sh $(BUILD)
	scripts/abi-check.sh $(BUILD)/libkinofiles.so --complete
	scripts/abi-check-transport.sh $(BUILD)
	scripts/abi-diff.sh $(BUILD)

# After a change of the interface made on purpose: writes the baselines under abi/ anew from
# this build; commit them with the change.
abi-baseline: build
	KINOFILES_EXTRA_PACKAGES=abigail-tools scripts/deps.sh $(BUILD)
	scripts/abi-diff.sh $(BUILD) --refresh

# A fresh build with the default prefix, installed into two scratch prefixes: the examples are
# built against each with pkg-config and with find_package, and the installed program runs from
# each once the build tree is gone.
install-check:
	KINOFILES_EXTRA_PACKAGES="openjdk-17-jdk-headless libjetbrains-annotations-java" \
	  scripts/deps.sh $(BUILD)
	scripts/install-check.sh $(BUILD)

# The benchmarks in rounds and their table of ratios; BENCH_SHORT=1 runs two
# short rounds, enough to check that everything builds and runs. BENCH_ARGS
# passes flags on (e.g. BENCH_ARGS=--benchmark_filter=^files/). The tables and
# the chart (gnuplot) land in $(BUILD)/bench/results; bench/results/README.md
# says how those under bench/results were made.
BENCH_PACKAGES ?= gnuplot-nox nlohmann-json3-dev libsimdjson-dev openjdk-17-jdk-headless \
                  libjetbrains-annotations-java
BENCH_OUT = $(BUILD)/bench/results
bench:
	KINOFILES_EXTRA_PACKAGES="$(BENCH_PACKAGES)" scripts/deps.sh $(BUILD)
	cmake -S . -B $(BUILD) -G $(GENERATOR) $(CMAKE_ARGS)
	cmake --build $(BUILD)
	@test -x $(BUILD)/bench/kinofiles_bench || { echo "bench: not built (needs libbenchmark-dev)"; exit 1; }
	mkdir -p $(BENCH_OUT)
	rm -f $(BENCH_OUT)/*-chart.dat
	$(BUILD)/bench/kinofiles_bench $(if $(BENCH_SHORT),--short) --results $(BENCH_OUT) $(BENCH_ARGS)
	$(BUILD)/bench/kinofiles_bench_bodies $(if $(BENCH_SHORT),--short) | tee $(BENCH_OUT)/bodies.txt
	@if [ -x $(BUILD)/bench/kinofiles_bench_peer ]; then \
	  echo "$(BUILD)/bench/kinofiles_bench_peer $(if $(BENCH_SHORT),--short) --results $(BENCH_OUT) $(BENCH_ARGS)"; \
	  $(BUILD)/bench/kinofiles_bench_peer $(if $(BENCH_SHORT),--short) --results $(BENCH_OUT) $(BENCH_ARGS); \
	else echo "bench: no peer benchmark (install nlohmann-json3-dev and libsimdjson-dev)"; fi
	cat $(BENCH_OUT)/*-chart.dat > $(BENCH_OUT)/ratios.dat
	@if [ -s $(BENCH_OUT)/ratios.dat ]; then \
	  gnuplot -e "data='$(BENCH_OUT)/ratios.dat'; out='$(BENCH_OUT)/ratios.png'" bench/ratios.gp \
	  && echo "bench: chart in $(BENCH_OUT)/ratios.png"; \
	else echo "bench: nothing measured for the chart"; fi
	@if [ -f $(BUILD)/bindings/java/kinofiles-bench.jar ]; then \
	  echo "java -cp kinofiles.jar:kinofiles-bench.jar org.kinofiles.JavaBench"; \
	  java -Djava.library.path=$(BUILD)/bindings/java \
	    -cp $(BUILD)/bindings/java/kinofiles.jar:$(BUILD)/bindings/java/kinofiles-bench.jar \
	    org.kinofiles.JavaBench corpus $(if $(BENCH_SHORT),--short) | tee $(BENCH_OUT)/java.txt; \
	else echo "bench: no JVM benchmark (needs a JDK and libjetbrains-annotations-java)"; fi

# The libcurl transport (kinofiles_use_curl) in its own build, with every test and the
# end-to-end tests against the substitute back end and nginx on loopback ports.
curl-test:
	KINOFILES_EXTRA_PACKAGES="$(CURL_PACKAGES)" scripts/deps.sh $(CURL_BUILD)
	cmake -S . -B $(CURL_BUILD) -G $(GENERATOR) -DKINOFILES_WITH_CURL=ON $(CMAKE_ARGS)
	cmake --build $(CURL_BUILD)
	ctest --test-dir $(CURL_BUILD) --output-on-failure -j4

# The Java binding (jar, JNI glue and JUnit 5 tests under -Xcheck:jni) in its own build.
JAVA_BUILD ?= build-java
JAVA_PACKAGES ?= openjdk-17-jdk-headless junit5 python3 kotlin libkotlinx-coroutines-java \
                 libkotlinx-atomicfu-java libjetbrains-annotations-java
java-test:
	KINOFILES_EXTRA_PACKAGES="$(JAVA_PACKAGES)" scripts/deps.sh $(JAVA_BUILD)
	cmake -S . -B $(JAVA_BUILD) -G $(GENERATOR) -DKINOFILES_JAVA_TESTS=ON $(CMAKE_ARGS)
	cmake --build $(JAVA_BUILD)
	ctest --test-dir $(JAVA_BUILD) --output-on-failure -j4 -L java

# The substitute back end on 127.0.0.1, serving the bundled corpus (BACKEND_ARGS="--port 8080").
# Its address is the first line of output; a port that is taken is one line on stderr.
backend:
	@python3 tools/backend/kinofiles_backend.py $(BACKEND_ARGS)

# libFuzzer targets (clang): each runs FUZZ_SECONDS after its saved regression
# inputs; FUZZ_TARGETS picks some, FUZZ_RUNS=N runs N executions instead.
FUZZ         ?= build-fuzz
FUZZ_SECONDS ?= 20
FUZZ_TARGETS ?=
fuzz:
	KINOFILES_EXTRA_PACKAGES="clang libclang-rt-14-dev" scripts/deps.sh $(FUZZ)
	CC=clang CXX=clang++ cmake -S fuzz -B $(FUZZ) -G $(GENERATOR)
	cmake --build $(FUZZ)
	fuzz/run.sh $(FUZZ) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# Every unit-test program under valgrind (--error-exitcode=1 --leak-check=full).
memcheck: build
	KINOFILES_EXTRA_PACKAGES=valgrind scripts/deps.sh $(BUILD)
	scripts/memcheck.sh $(BUILD)

# The scripted fake transport's tests, its many-thread test among them, under
# ThreadSanitizer.
TSAN ?= build-tsan
tsan:
	scripts/deps.sh $(TSAN)
	cmake -S . -B $(TSAN) -G $(GENERATOR) -DCMAKE_C_FLAGS=-fsanitize=thread \
	  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread $(CMAKE_ARGS)
	cmake --build $(TSAN) --target test_quorvel_fake
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 $(TSAN)/tests/test_quorvel_fake

# The library, the transport and every test built for another processor with Debian's cross
# compilers (ARCH=aarch64, armhf or i686) in build-cross-ARCH, CTest under qemu-user (i686 runs
# natively), then the ABI check on the cross-built library with the target's readelf.
# CROSS_SANITIZE=undefined builds it all with UndefinedBehaviorSanitizer in build-cross-ARCH-san.
ARCH ?=
CROSS_SANITIZE ?=
.PHONY: cross-test
cross-test:
	@test -n "$(ARCH)" || { echo "cross-test: set ARCH=aarch64, armhf or i686"; exit 64; }
	CROSS_SANITIZE=$(CROSS_SANITIZE) scripts/cross-test.sh $(ARCH) \
	  build-cross-$(ARCH)$(if $(CROSS_SANITIZE),-san)

clean:
	rm -rf $(BUILD) $(ASAN) $(CURL_BUILD) $(FUZZ) $(TSAN) $(DEMO_BUILD) $(JAVA_BUILD) build-cross-*
