// Stands in for the page's boot until the page shell lands: calls one native
// command and shows what it answered.
const status = document.getElementById('status');
const reply = document.getElementById('reply');
const native = window.__BRISVANE__;

if (!native) {
  status.textContent = 'The native interface is missing.';
  document.body.dataset.state = 'rejected';
} else {
  native.invoke('new_note_init', {}).then(
    (text) => {
      status.textContent = 'new_note_init answered:';
      reply.textContent = text;
      document.body.dataset.state = 'resolved';
    },
    (error) => {
      status.textContent = 'new_note_init was rejected:';
      reply.textContent = error;
      document.body.dataset.state = 'rejected';
    }
  );
}
