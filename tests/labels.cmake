# Labels by test name, so that a run can leave a group out (ctest -LE slow)
# or take it alone (ctest -L window). ctest reads this after the tests each
# GoogleTest program lists (in the <program>_TESTS lists); the tests added by
# name in CMakeLists.txt take their labels there.
#   window   a real window under Xvfb
#   browser  Debian's Chromium, headless
#   slow     seconds even in the release build, with a timeout of its own
#   root     checks more as root: runs as the user nobody, so that file
#            permissions bind, or mounts a file system of its own
cmake_policy(VERSION 3.25)
set(kestrel_labels
    root "^(GameTest\\.(SecondGameOnTheSameWorld|WorldThatCannotBeLocked|GameShortOfFileDescriptors|SignalsToQuit)\
|GameTest\\.ReadOnlyWorldWithoutARecord|CheckTool\\.ReportsExactlyWhatIsWrong|FileStates\\.|.*UnwritableChunks\\.|MapTool\\.FullDisk)"
    slow "^(MapTool\\.PmtilesArchive|ChunkKill\\.|ReplayTest\\.KilledRecording|MapServerTest\\.HostileClients|PowerCut\\.)"
    browser "^MapBrowser\\.")
set(kestrel_slow_timeout 300)

get_cmake_property(variables VARIABLES)
foreach(variable IN LISTS variables)
    if(NOT variable MATCHES "_TESTS$")
        continue()
    endif()
    foreach(test IN LISTS ${variable})
        set(labels)
        set(rest ${kestrel_labels})
        while(rest)
            list(POP_FRONT rest label pattern)
            if(test MATCHES "${pattern}")
                list(APPEND labels ${label})
            endif()
        endwhile()
        if(labels)
            set_tests_properties(${test} PROPERTIES LABELS "${labels}")
        endif()
        if(slow IN_LIST labels)
            set_tests_properties(${test} PROPERTIES TIMEOUT ${kestrel_slow_timeout})
        endif()
    endforeach()
endforeach()
