# make run   install what is missing, build, create the daemon's directories,
#            start gwsda in console mode with etc/gridwarden.conf
# make test  install what is missing, build, run every test (and the
#            ThreadSanitizer build of the threaded foundation tests, and the
#            AddressSanitizer build of the data-file tests and of one run of
#            the daemon)
# make bench build, then measure gwsda's GET throughput against Debian's
#            snmpd, both in a sandbox (not part of test)
# make bench-set-aside  build, then measure the daemon's CPU time while a
#            silent peer's traps wait aside (not part of test)
# make bench-consoles  build, then measure the daemon's start on 10,000 and
#            40,000 stored consoles and its CPU time per 1,000 new managers
#            at 0-10k and 30-40k records (not part of test)

BUILD      ?= build
TSAN_BUILD ?= build-tsan
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
# Seconds per benchmark run (make bench).
BENCH_SECONDS ?= 3

# Debian packages for building, testing and the end-to-end tools.
PACKAGES = build-essential cmake pkg-config libgtest-dev libgmock-dev \
           libbenchmark-dev libsnmp-dev snmp snmptrapd snmpd \
           iproute2 util-linux procps valgrind strace python3 net-tools \
           iputils-ping

DAEMON_DIRS = /var/zelvoware/gridwarden/data /var/zelvoware/gridwarden/log \
              /var/zelvoware/gridwarden/engine /var/agentx

.PHONY: all deps build run test unit-test tsan-test asan-test dirs clean bench bench-set-aside bench-consoles

all: build

# Installs what is missing; snmpd's and snmptrapd's services, installed here
# for their programs only, are neither started nor enabled.
deps:
	@sh tools/install-packages.sh $(PACKAGES)

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

dirs:
	mkdir -p $(DAEMON_DIRS)

run: build dirs
	$(BUILD)/src/gwsda --file=etc/gridwarden.conf

unit-test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600

# The threaded tests of our own code again under ThreadSanitizer (Net-SNMP
# is not instrumented: the agent's locking is checked with helgrind instead).
TSAN_RUN = TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
tsan-test: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DGW_SANITIZE=thread >/dev/null
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target foundation_tests engine_tests
	$(TSAN_RUN) $(TSAN_BUILD)/tests/foundation_tests \
	  --gtest_filter='Mutex*:Condition*:GridwardenThread*:ReadWriteSemaphore*:AppLog*'
	$(TSAN_RUN) $(TSAN_BUILD)/tests/engine_tests \
	  --gtest_filter='AgentTimer*:ConsoleLocking*:ConsoleWatchdog*:ThreadStartFailure*:ConsolesTest.NewConsoles*:ConsoleNotifier*:ConsoleNotifications*:SystemQueue*:DevicesTest*:RemoteAgentThread*:RemoteTrapQueue*:RemoteAgentTest.*:RemoteAgentEntryAlarms.*:RelocationChecks*:SnmpListenerTest.*:SnmpIpTest.Concurrent*:RemoteEvent*:MirroredDevice*:RemoteDevices*:EngineInUse*:SnmpClientSession*:EngineLockOrder*:RemoteAgentWorkers*:RemoteAgentRemovalDuringCollection*'

# The data-file readers and writers again under AddressSanitizer and
# UndefinedBehaviorSanitizer: every fixture of a damaged, short or misshapen
# file, and the saves of the user data file. Then one run of the sanitized
# gwsda in its sandbox (DaemonRun: a start, a walk of the whole agent, a
# burst of SETs, an ordered stop), and one with a remote engine destroyed
# again and again during its collection, each of which fails on any
# sanitizer report or an exit status other than 0.
ASAN_RUN = ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1"
asan-test: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DGW_SANITIZE=address >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target foundation_tests engine_tests daemon_tests
	$(ASAN_RUN) $(ASAN_BUILD)/tests/foundation_tests \
	  --gtest_filter='BinaryFile*:DataHeader*:StringTable*:BlockChange*:DeviceData*:DataArchive*:FileUtility*:IpHelpers*:CountedRecordTable*'
	$(ASAN_RUN) $(ASAN_BUILD)/tests/engine_tests \
	  --gtest_filter='UserData*:DirtyMark*:PropertyTest*:SnmpIpTest*:ConsoleTable*:RemoteAgentTableTest*:RemoteAgentStartTest*:RemoteEventTest*:DeviceFileCheck*:DeviceTemplate*:DataFileBackups*:DataFileStrings*:RemoteDevicesTest.Short*:RemoteDevicesTest.AnInterruptedChange*:RemoteDevicesTest.StoredEngineAddresses*:RemoteDevicesTest.StoredDevicesFollow*:EngineIdentity*:ConsolesTest.AShort*:RemoteAgentTest.ARowStatus*:MirroredDeviceTest.ACell*:RemoteAgentRemovalDuringCollection*:RemoteEngineDestroyedDuringCollection*'
	$(ASAN_RUN) $(ASAN_BUILD)/tests/daemon_tests --gtest_filter='DaemonRun*'

test: tsan-test asan-test unit-test

# GET throughput: gwsda against Debian's snmpd, 1 and 8 requests outstanding.
bench: build
	bench/run-bench.sh $(BUILD) $(BENCH_SECONDS)

# The daemon's CPU time while a silent peer's traps wait aside, against the
# same traps with none waiting (about 6 minutes; GW_BENCH_ROUNDS=3 rounds).
bench-set-aside: build
	$(BUILD)/tests/set_aside_bench

# Stored console records: the start at 10k and 40k records, and the CPU per
# 1,000 new managers at 0-10k and 30-40k (about 3 minutes; GW_BENCH_RATE
# sets the new managers a second, default 200).
bench-consoles: build
	$(BUILD)/tests/consoles_bench

clean:
	rm -rf $(BUILD) $(TSAN_BUILD) $(ASAN_BUILD)
