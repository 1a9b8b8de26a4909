# Read by ctest (tests/estimates/CMakeLists.txt): a COST for each test known
# to take long, its usual time in seconds under a full parallel run, for as
# long as no run has saved a time of its own. Tests that take a second or
# two need none. A name that no test has (any more) is ignored. The long
# runs of a prefix of their own carry a COST above all of these (jov_long_run).
set(jov_estimates
    PatchExtraction.KilledRunThenRunAgainEndsAsOneCleanRun=24
    PatchOwnFiles.OnePatchRunAtATime=22
    PatchExtraction.LongNameAndItsShortNameEndAlikeOnEveryRun=19
    MediaCacheFlip.ALinkFlippingUnderTheRemovalLeadsNowhere=11
    RootSpellings.StartedThroughEverySpellingOfTheRoot=10
    Start.WatchEndsWhileOutputGoesOn=10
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
    StartLock.WhatStandsAtItsNameIsRemovedAsItself=3
    Launcher.MessagesAreDispatchedWhileWaiting=3
    Collect.TwoRunsAtOnceEachHaveTheirOwnBundle=3
    PatchStartup.DebugOutput=3
    PatchEndToEnd.OutputSentToTheCommandLogIsScanned=3
    Start.ArgumentsArriveAsTypedAtTheStart=3
    MediaCachePlacement.ALargeEarlierRecordMerges=3
    installer_dbcs=3
)

# The tests with a saved time: "<name> <runs> <time>" lines, runs above 0.
set(jov_saved "")
if(EXISTS "${jov_cost_data}")
    file(STRINGS "${jov_cost_data}" jov_lines REGEX "^[^ ]+ [1-9][0-9]* ")
    foreach(jov_line IN LISTS jov_lines)
        string(REGEX REPLACE " .*" "" jov_name "${jov_line}")
        list(APPEND jov_saved "${jov_name}")
    endforeach()
endif()
foreach(jov_entry IN LISTS jov_estimates)
    string(REGEX MATCH "^(.+)=([0-9]+)$" jov_match "${jov_entry}")
    if(jov_match)
        list(FIND jov_saved "${CMAKE_MATCH_1}" jov_at)
        if(jov_at EQUAL -1)
            set_tests_properties("${CMAKE_MATCH_1}" PROPERTIES COST ${CMAKE_MATCH_2})
        endif()
    endif()
endforeach()
