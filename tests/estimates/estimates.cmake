# Read by ctest (tests/estimates/CMakeLists.txt): a COST for each test known
# to take long, its usual time in seconds under a full parallel run, for as
# long as no run has saved a time of its own. Tests that take a second or
# two need none. A name that no test has (any more) is ignored. The long
# runs of a prefix of their own carry a COST above all of these (jov_long_run).
cmake_policy(VERSION 3.25)
set(jov_estimates
    PatchExtraction.KilledRunThenRunAgainEndsAsOneCleanRun=24
    PatchExtraction.LongNameAndItsShortNameEndAlikeOnEveryRun=19
    MediaCacheFlip.ALinkFlippingUnderTheRemovalLeadsNowhere=11
    RootSpellings.StartedThroughEverySpellingOfTheRoot=10
    Start.WatchEndsWhileOutputGoesOn=10
    Start.StopAndRestartWaitForTheServersEnd=8
    Status.UnreadableOrUnremovableFile=7
    Start.ServerThatEndsAtOnce=10
    Start.HeapAndCollectorOptions=8
    Start.RootsWithAnyLegalCharacter=7
    Launcher.PipesMadeAgainReplaceTheEarlierOnes=6
    PrivilegedStopApps.TerminatesJavaThenPausesThenTheRest=6
    Launcher.TimeLimitEndsTheWaitWhileTheChildLivesOn=5
    Patch.ResultCodes=5
    installer_drive_letters=5
    RootSpellings.TheServerGetsTheSettledRoot=5
    PatchEndToEnd.DebugLogModeKeepsTheOutcome=5
    Collect.BundleOfAStoppedServer=4
    Collect.InterpreterOutputIsTheMember=4
    Collect.ArchiveThatCannotBeWrittenIsExit27=4
    LaunchJovPatch.TheOutputIsLoggedWholeAndMarked=4
    jovservice_console_install=4
    PatchEndToEnd.StagedControllerRunsThePatchCommand=4
    ProcessLists.SnapshotsGiveFullPathsAndTimes=4
    ProcessLists.ModuleSnapshotIsTakenAgainWhileTheModuleListChanges=4
    ProcessLists.InFolderKeepsSubfoldersOfTheRootOnly=4
    PrivilegedStopApps.ALinkBelowTheRootSelectsNothingBehindIt=4
    Start.DotsUntilALateMarker=4
    PatchOutput.LongAndPathologicalLines=4
    EnvironmentFile.SavedFormsAreReadOrNamedWithTheReason=4
    StartLock.WhatStandsAtItsNameIsRemovedAsItself=3
    Launcher.MessagesAreDispatchedWhileWaiting=3
    Collect.TwoRunsAtOnceEachHaveTheirOwnBundle=3
    PatchStartup.DebugOutput=3
    PatchEndToEnd.OutputSentToTheCommandLogIsScanned=3
    Start.ArgumentsArriveAsTypedAtTheStart=3
    MediaCachePlacement.ALargeEarlierRecordMerges=3
    CollectSecrets.JavaToolOutputIsMasked=3
    installer_dbcs=3
)

# A saved time is a line "<name> <runs> <time>" of ctest's file, runs
# above 0. (Some test names hold ";", so the file is searched as one text,
# never made a list.)
set(jov_saved "")
if(EXISTS "${jov_cost_data}")
    file(READ "${jov_cost_data}" jov_saved)
endif()
string(PREPEND jov_saved "\n")
foreach(jov_entry IN LISTS jov_estimates)
    if(NOT jov_entry MATCHES "^(.+)=([0-9]+)$")
        continue()
    endif()
    set(jov_name "${CMAKE_MATCH_1}")
    set(jov_cost "${CMAKE_MATCH_2}")
    string(FIND "${jov_saved}" "\n${jov_name} " jov_at)
    set(jov_runs "0")
    if(NOT jov_at EQUAL -1)
        string(LENGTH "\n${jov_name} " jov_length)
        math(EXPR jov_at "${jov_at} + ${jov_length}")
        string(SUBSTRING "${jov_saved}" ${jov_at} 1 jov_runs)
    endif()
    if(jov_runs STREQUAL "0")
        set_tests_properties("${jov_name}" PROPERTIES COST ${jov_cost})
    endif()
endforeach()
