@echo off
rem Run every night by the scheduled task "Counter Display clock sync": sets the boards' clocks
rem as clock-sync.conf beside it says and adds the run's outcome to clock-sync.log there. The
rem exit status is counterctl's (0: every board acknowledged), which the task shows as its
rem last result.
setlocal EnableExtensions DisableDelayedExpansion
set "here=%~dp0"
set "log=%here%clock-sync.log"
set "PORT="
set "IDS=scan"
set "SITE="
set "EXPECT="
rem Only these four names are taken from the file, each value as one argument.
if exist "%here%clock-sync.conf" (
  for /f "usebackq eol=# tokens=1,* delims==" %%A in ("%here%clock-sync.conf") do (
    if /i "%%A"=="PORT" set "PORT=%%B"
    if /i "%%A"=="IDS" set "IDS=%%B"
    if /i "%%A"=="SITE" set "SITE=%%B"
    if /i "%%A"=="EXPECT" set "EXPECT=%%B"
  )
)
rem The log keeps about the last megabyte of runs, and the one before in clock-sync.log.old.
if exist "%log%" for %%F in ("%log%") do if %%~zF GTR 1000000 move /y "%log%" "%log%.old" >nul
set "args="
if defined PORT set args=--port "%PORT%"
if defined SITE set args=%args% --site "%SITE%"
set args=%args% set-clock "%IDS%"
if defined EXPECT set args=%args% "--expect=%EXPECT%"
>>"%log%" echo %date% %time% counterctl %args%
"%here%counterctl.exe" %args% >>"%log%" 2>&1
set "status=%errorlevel%"
>>"%log%" echo %date% %time% exit status %status%
exit /b %status%
