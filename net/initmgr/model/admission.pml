/* Three threads sequence commands through the admission table: the host's
   main thread (bring-up, then the exit back-down), a full reset back-down
   (sets the terminating flag) and a configuration update from the fault
   watch. Checked: no thread waits for ever (no invalid end state), and no
   step is dispatched while another admitted command has not left. */
#define NONE 7
#define EXIT 3
#define RESET 2

int cur = NONE; int pend = NONE; int st = 0; bool term = false; int marker = 0;
bool evt = false;        /* the admission event, manual reset */
bool entry = false;      /* the entry lock */
int inside = 0;          /* admitted commands that have not left */
int answer[3];           /* per thread */
int ri[3]; int rc[3]; bool rf[3]; bool okv[3]; bool lk[3]; int stepsDone[3];

inline ask(q, cmd, me) {
  d_step {
    ri[me] = 0; rc[me] = 0; rf[me] = false;
    if
    :: (marker == 7 && q != 3) -> answer[me] = 4; rf[me] = true
    :: else -> skip
    fi;
    if
    :: term -> rc[me] = rc[me] | C_TERM
    :: else -> skip
    fi;
    if :: st == 1 -> rc[me] = rc[me] | C_ST1 :: else -> skip fi;
    if :: st == 2 -> rc[me] = rc[me] | C_ST2 :: else -> skip fi;
    if :: st == 3 -> rc[me] = rc[me] | C_ST3 :: else -> skip fi;
    if :: st != 0 -> rc[me] = rc[me] | C_STNOT0 :: else -> skip fi;
    if :: st != 3 -> rc[me] = rc[me] | C_STNOT3 :: else -> skip fi;
    if :: cur == NONE -> rc[me] = rc[me] | C_CURNONE :: else -> skip fi;
    if :: (cur == EXIT || cur == RESET) -> rc[me] = rc[me] | C_CURBD :: else -> skip fi;
    if :: cur != EXIT -> rc[me] = rc[me] | C_CURNOT3 :: else -> skip fi;
    if :: (pend == EXIT || pend == RESET) -> rc[me] = rc[me] | C_PENDBD :: else -> skip fi;
    if :: pend == EXIT -> rc[me] = rc[me] | C_PEND3 :: else -> skip fi;
    if :: (cmd == EXIT || cmd == RESET) -> rc[me] = rc[me] | C_CMDBD :: else -> skip fi;
    if :: cmd != EXIT -> rc[me] = rc[me] | C_CMDNOT3 :: else -> skip fi;
    ri[me] = 0;
    do
    :: rf[me] -> break
    :: (!rf[me] && ri[me] >= NRULES) -> answer[me] = 3; break
    :: (!rf[me] && ri[me] < NRULES && rq[ri[me]] == q && (rwhen[ri[me]] & rc[me]) == rwhen[ri[me]]) ->
         if :: (reff[ri[me]] & E_MARKCLR) -> marker = 0 :: else -> skip fi;
         if :: (reff[ri[me]] & E_MARKSET) -> marker = 7 :: else -> skip fi;
         if :: (reff[ri[me]] & E_CURTOCMD) -> cur = cmd :: else -> skip fi;
         if :: (reff[ri[me]] & E_PENDTOCMD) -> pend = cmd :: else -> skip fi;
         if :: (reff[ri[me]] & E_CURTOPEND) -> cur = pend; pend = NONE :: else -> skip fi;
         if :: rst[ri[me]] >= 0 -> st = rst[ri[me]] :: else -> skip fi;
         if :: rev[ri[me]] == 1 -> evt = true :: rev[ri[me]] == 2 -> evt = false :: else -> skip fi;
         answer[me] = rans[ri[me]]; rf[me] = true
    :: (!rf[me] && ri[me] < NRULES && !(rq[ri[me]] == q && (rwhen[ri[me]] & rc[me]) == rwhen[ri[me]])) -> ri[me]++
    od
  }
}

/* SeqCmdPendingOnEntry; admitted into `ok`. */
inline pending_on_entry(cmd, me, ok) {
  ask(3, cmd, me);
  if
  :: answer[me] == 5 -> ok = true
  :: answer[me] == 6 || answer[me] == 4 ->
       if :: answer[me] == 6 -> (st != 3) :: else -> skip fi;
       do
       :: (evt) -> ask(4, cmd, me);
            if
            :: answer[me] == 4 -> skip
            :: else -> ok = (answer[me] == 5); break
            fi
       od
  :: else -> ok = false
  fi
}

inline sequencer(cmd, me, setsterm) {
  okv[me] = false; lk[me] = false;
  ask(2, cmd, me);
  if
  :: answer[me] == 5 -> skip
  :: else -> atomic { !entry -> entry = true }; lk[me] = true
  fi;
  pending_on_entry(cmd, me, okv[me]);
  if :: lk[me] -> entry = false :: else -> skip fi;
  if
  :: okv[me] ->
       inside++;
       stepsDone[me] = 0;
       do
       :: stepsDone[me] < 2 -> ask(5, cmd, me);
            if :: answer[me] == 5 -> assert(inside == 1) :: else -> skip fi;
            stepsDone[me]++
       :: else -> break
       od;
       if :: setsterm -> term = true :: else -> skip fi;
       inside--;
       do
       :: ask(6, cmd, me); if :: answer[me] != 4 -> break :: else -> skip fi
       od
  :: else -> skip
  fi
}

proctype host() { sequencer(0, 0, false); sequencer(EXIT, 0, false) }
proctype resetter() { sequencer(RESET, 1, true) }
proctype watch() { sequencer(6, 2, false) }

init {
  load_rules();
  atomic { run host(); run resetter(); run watch() }
}
