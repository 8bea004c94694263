# Each room's sources by name: the lists the native, browser and fuzz builds share, each platform's
# choice beside the list it joins. Set ZALKE_ROOT to the repository first.
if(NOT ZALKE_ROOT)
  message(FATAL_ERROR "sources.cmake needs ZALKE_ROOT, the repository's top directory")
endif()

# Adds to the list VAR the files named after it, each in src/ROOM.
function(zalke_sources var room)
  set(files ${ARGN})
  list(TRANSFORM files PREPEND "${ZALKE_ROOT}/src/${room}/")
  set(${var} ${${var}} ${files} PARENT_SCOPE)
endfunction()

# The game, free of any platform: its layers from core up to the graphics library.
zalke_sources(ZALKE_GAME_SOURCES core game_state.cpp quit.cpp status_bar.cpp text_lines.cpp trace.cpp)
zalke_sources(ZALKE_GAME_SOURCES shell screens.cpp spine.cpp title.cpp)
zalke_sources(ZALKE_GAME_SOURCES play beam.cpp bomber.cpp laser.cpp play_state.cpp polygon_flash.cpp
              shields.cpp wave.cpp)
zalke_sources(ZALKE_GAME_SOURCES topten ranking.cpp score_file.cpp table_screens.cpp)
zalke_sources(ZALKE_GAME_SOURCES gfx cell_text.cpp glyphs.cpp graphlib.cpp mouse_keyboard.cpp screen.cpp
              world.cpp)
# The main of the window and browser programs; zalke-sim, the tests and the fuzz targets have their own.
zalke_sources(ZALKE_MAIN_SOURCES shell main.cpp)

# The emulated PC's devices and services every machine shares, the answers they give (live,
# recording or playing), its presenting, the parts of the policy the window and the page share,
# and the platform's files, calendar and terminal.
zalke_sources(ZALKE_PC_SOURCES machine font8x14.cpp options.cpp services.cpp sha256.cpp)
zalke_sources(ZALKE_PC_SOURCES machine/devices pc.cpp)
zalke_sources(ZALKE_PC_SOURCES machine/answers chosen.cpp live.cpp playing.cpp recording.cpp)
zalke_sources(ZALKE_PC_SOURCES machine/present changes.cpp compose.cpp scale.cpp)
zalke_sources(ZALKE_PC_SOURCES machine/window game_clock.cpp pointer_hold.cpp replay_clock.cpp status_line.cpp
              window_memory.cpp)
zalke_sources(ZALKE_PC_SOURCES machine/os calendar.cpp terminal.cpp)
# Each platform's files, one family per system.
if(WIN32)
  zalke_sources(ZALKE_PC_SOURCES machine/os files_windows.cpp)
else()
  zalke_sources(ZALKE_PC_SOURCES machine/os files_posix.cpp)
endif()
# The real clock of the machines on a real computer, the window's and the browser's, and the
# policy they share over it; the headless machine has a virtual clock.
zalke_sources(ZALKE_REAL_CLOCK_SOURCES machine/window real_clock.cpp policy.cpp)
# A server's files, IP addresses, sandboxed workers and stop signals: the hall's alone, on Linux; no
# game's build compiles them.
zalke_sources(ZALKE_HALL_OS_SOURCES machine/os server_files_posix.cpp ip_address_posix.cpp
              worker_process_posix.cpp program_files_posix.cpp stop_signals_posix.cpp)

# The tape of the machine's answers, and the zlib streams of its body and of the plain snapshots:
# zlib's, and stored zlib blocks for the builds that have no zlib (the browser's, the Windows
# game's), which read with an inflater of their own.
zalke_sources(ZALKE_TAPE_SOURCES machine/tape format.cpp player.cpp private_files.cpp recorder.cpp)
zalke_sources(ZALKE_TAPE_SOURCES machine/zlib inflate.cpp)
zalke_sources(ZALKE_ZSTREAM_ZLIB_SOURCES machine/zlib zstream_zlib.cpp)
zalke_sources(ZALKE_ZSTREAM_STORED_SOURCES machine/zlib zstream_stored.cpp)

# One list per machine.
zalke_sources(ZALKE_HEADLESS_SOURCES machine/headless headless_machine.cpp script.cpp)
# The headless machine's pictures, snapshots and the GIF: libpng's and giflib's, or for the builds
# without them (the browser's, the Windows build's) PNGs of stored blocks and no GIF.
zalke_sources(ZALKE_PICTURES_LIB_SOURCES machine/headless snapshot.cpp gif.cpp)
zalke_sources(ZALKE_PICTURES_PLAIN_SOURCES machine/headless snapshot_plain.cpp gif_none.cpp)
zalke_sources(ZALKE_SDL_SOURCES machine/sdl sdl_machine.cpp sdl_main.cpp x11_errors.cpp x11_title.cpp)
# The window's post to a hall of fame: over libcurl on Linux; the Windows game has no HTTP client.
if(WIN32)
  zalke_sources(ZALKE_SDL_SOURCES machine/sdl post_none.cpp)
else()
  zalke_sources(ZALKE_SDL_SOURCES machine/sdl post_curl.cpp)
endif()
zalke_sources(ZALKE_WEB_SOURCES machine/web web_machine.cpp web_main.cpp web_page.cpp web_touch.cpp web_watch.cpp)

# The hall of fame's server, workers, storage and lists; the rest it links is named where it is built.
zalke_sources(ZALKE_HALL_SOURCES hall archive.cpp bans.cpp cursor.cpp entry_json.cpp feed.cpp keying.cpp
              level_scores.cpp live.cpp live_events.cpp logbook.cpp names.cpp postgres_storage.cpp
              posting.cpp rate_limit.cpp server.cpp sqlite_storage.cpp tape_id.cpp verifier.cpp)
# Its pages, built into it.
zalke_sources(ZALKE_HALL_PAGES hall/site game.html game.js hall.css hall.html hall.js)
